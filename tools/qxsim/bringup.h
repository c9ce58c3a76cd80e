// qxsim bringup: loads the driver, initialises one adapter per chip on the simulated device,
// runs virtual time, halts and reports.
#pragma once

int RunBringup(int argc, char** argv);
