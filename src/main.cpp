#include "isp_app.h"

int main(int argc, char** argv)
{
    return RunIspApplication(argc, argv);
}
