#pragma once
// The "Battery tester" tab's part of the pack records: "Pack history…" and
// the line that says when records are dropped or wait for the shared store.
// Window thread only.
class PackRecords;
class QWidget;

void installPackRecordsControls(PackRecords& records, QWidget* tab, QWidget* window);
