"""The pytest plugin as a BMS or pack test uses it."""


def test_fixture_failure_report_and_option(pytester):
    pytester.makepyfile(
        """
        def test_cells(kvst_loop):
            tick = kvst_loop.poll()
            assert tick.voltages.max() > 9

        def test_bank(kvst_bank):
            assert kvst_bank is not None
        """
    )
    result = pytester.runpytest_subprocess("-p", "kvst.pytest_plugin", "--kvst-batteries", "1x4", "-rs")
    outcomes = result.parseoutcomes()
    assert outcomes.get("failed") == 1
    # The bank's test runs where the build has a Bank and is skipped where not.
    assert outcomes.get("passed", 0) + outcomes.get("skipped", 0) == 1
    # The last tick the loop polled is in the failure's report.
    result.stdout.fnmatch_lines(["*kvst: last tick (kvst_loop)*", "Tick(number=*balancers=4*"])


def test_a_port_that_is_not_there_errors_the_test(pytester):
    pytester.makepyfile(
        """
        def test_cells(kvst_loop):
            pass
        """
    )
    result = pytester.runpytest_subprocess("--kvst-port", "/dev/kvst-no-such-port")
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines(["*PortError*/dev/kvst-no-such-port*"])
