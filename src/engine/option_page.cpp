#include "option_page.h"

#include <cstring>

// Defined in the source generated from the build's data file.
extern bool g_bOptionPagePresent;

bool OptionPagePresent()
{
    return g_bOptionPagePresent;
}

void InstallOptionPage(const uint8_t* page)
{
    if (page) {
        std::memcpy(g_byOptionPage, page, OPTION_PAGE_SIZE);
        g_bOptionPagePresent = true;
    } else {
        std::memset(g_byOptionPage, 0xFF, OPTION_PAGE_SIZE);
        g_bOptionPagePresent = false;
    }
}
