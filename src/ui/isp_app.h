#pragma once

// Runs the main dialog modally; the process ends when it closes.
int RunIspApplication(int argc, char** argv);
