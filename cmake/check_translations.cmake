# Checks that a translation is complete and current: lupdate, run over the
# window's sources into a copy of the .ts file, neither changes the copy nor
# leaves an entry unfinished. A text added, changed or dropped in the sources
# without the .ts file following fails here.
#   -DLUPDATE=<lupdate> -DTS=<file.ts> -DSOURCES_FILE=<one source a line>
#   -DWORK=<scratch folder> -DOPTIONS=<lupdate options, ;-separated>
file(STRINGS "${SOURCES_FILE}" sources)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
get_filename_component(name "${TS}" NAME)
set(copy "${WORK}/${name}")
configure_file("${TS}" "${copy}" COPYONLY)
execute_process(COMMAND "${LUPDATE}" ${OPTIONS} ${sources} -ts "${copy}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lupdate failed:\n${out}")
endif()
file(READ "${TS}" before)
file(READ "${copy}" after)
string(REGEX MATCHALL "<source>[^<]*</source>[ \t\r\n]*<translation type=\"unfinished\"" unfinished "${after}")
list(LENGTH unfinished count)
if(count GREATER 0)
  string(REPLACE ";" "\n" unfinished "${unfinished}")
  message(FATAL_ERROR "${name}: ${count} entries unfinished:\n${unfinished}")
endif()
if(NOT before STREQUAL after)
  message(FATAL_ERROR "${name} is not current with the sources: run the update_translations target "
                      "and translate what it adds (${copy} shows how it should look).\n${out}")
endif()
message(STATUS "${name}: complete and current")
