// What assistive technology (a screen reader over the platform's accessibility bus) meets in
// the window: the window is a dialog named by its title whose children are only the controls
// shown now (the hidden engineering controls cannot be found, let alone pressed, until they
// show), and the drawn progress bar is a progress bar with its value and range.
//
// Window thread only. Installing more than once is harmless.
#pragma once

void InstallWindowAccessibility();
