/*
 * Hands the command line to childMain, whose result is the exit status.
 */
#include "ChildMain.h"

int main(int argc, char** argv) { return KQBrowser::childMain(argc, argv); }
