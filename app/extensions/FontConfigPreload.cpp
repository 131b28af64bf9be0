#include "extensions/FontConfigPreload.h"

#ifdef QUILLON_HAS_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

FontConfigPreload::FontConfigPreload()
{
#ifdef QUILLON_HAS_FONTCONFIG
    // fontconfig keeps the configuration it reads for the whole process;
    // Qt's own initialisation then finds it in place.
    reader_ = std::thread([] { FcInit(); });
#endif
}

FontConfigPreload::~FontConfigPreload()
{
    wait();
}

void FontConfigPreload::wait()
{
    if (reader_.joinable())
        reader_.join();
}
