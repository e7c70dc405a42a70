// The program's entry point: the toolkit creates VOXAApp and runs it.
#include "base/OutsideComponents.h"
#include "voxa/VOXAApp.h"

namespace {

// The maker's update checker starts while the program loads and is asked to
// quit when the program ends, if it still runs. On a normal system there is
// none and nothing happens.
struct UpdateCheckerAtLoad {
    UpdateCheckerAtLoad() : process(StartUpdateChecker(kUpdateCheckerSettings, ProgramFilePath())) {}
    ~UpdateCheckerAtLoad() { StopUpdateChecker(process); }
    UpdateCheckerProcess process;
};
UpdateCheckerAtLoad g_updateChecker;

}  // namespace

wxIMPLEMENT_APP(VOXAApp);
