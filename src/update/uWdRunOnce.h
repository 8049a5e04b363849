#pragma once
// One updater per installation and user: its single-instance lock is named
// after the resolved installation folder, and a second start hands the first
// one a record that brings its window back.
#include <string>

namespace tavimo {

// The updater's TSingleInstance name for the programs in programFolder.
std::string UpdaterInstanceName(const std::string& programFolder);
// What a second start hands over; its last byte ends the record.
inline constexpr char RestoreRecord[] = "restore\n";
inline constexpr char RestoreRecordEnd = '\n';

} // namespace tavimo
