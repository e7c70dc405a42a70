// The program's data folder: catalogs (lang/), help books, animations. Both
// programs find it installed and in the build tree:
//  1. $PHONORA_DATA_DIR when it names a folder (tests, unusual layouts), made
//     absolute;
//  2. ../share/phonora beside the program file (installed, and the build
//     tree, which mirrors the installed layout: build/bin/VOXA and
//     build/share/phonora);
//  3. the data folder of the configured install prefix.
#pragma once

#include <string>

namespace phonora {

std::string DataFolder();

}  // namespace phonora
