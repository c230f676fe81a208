#include "isp_app.h"
#include "temp_folder.h"

int main(int argc, char** argv)
{
    // The folders that this user's killed windows left behind; nothing else has started yet.
    RemoveEndedProcessTempFolders();
    return RunIspApplication(argc, argv);
}
