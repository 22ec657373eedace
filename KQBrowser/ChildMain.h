#pragma once

namespace KQBrowser {
// The child's whole run: opens the channel named on the command line and serves it.
int childMain(int argc, char** argv);
}  // namespace KQBrowser
