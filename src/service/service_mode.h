#pragma once
// Whether the service tools (the service-only tabs, the updater list and the
// other controls the window hides at first showing) are on. The choice is
// stored, so it survives a restart: `kvst --service` turns them on and
// `kvst --no-service` turns them off again; other arguments are ignored.
// Window thread (or before the window exists).
#include <QString>
#include <QStringList>

namespace servicemode {

inline constexpr const char* onOption = "--service";
inline constexpr const char* offOption = "--no-service";

// Stores what the command line asks for (the last of the two options wins)
// and returns the stored choice; off unless a user turned it on.
bool applyCommandLine(const QStringList& arguments);

// The one-line banner shown while the tools are on.
QString bannerText();

} // namespace servicemode
