#pragma once
// Puts the service tools into the main window: the "Calibration" and
// "Actions" tabs' contents, and the "Gain" and "Updater" groups of the
// "Battery tester" tab, which the first showing hides. Window thread.
class diag_form;

void installServicePages(diag_form& window);
