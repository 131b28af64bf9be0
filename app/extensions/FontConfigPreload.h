#pragma once

#include <thread>

// Reads the system's font configuration on a thread of its own. Reading it
// takes a few milliseconds of parsing and cache loading that the first text
// laid out would otherwise wait for; started before the application object,
// it passes while the window system connection is made. Where fonts are not
// configured through fontconfig this does nothing.
class FontConfigPreload {
public:
    FontConfigPreload();
    // Waits for the reading, as wait() does.
    ~FontConfigPreload();

    FontConfigPreload(const FontConfigPreload&) = delete;
    FontConfigPreload& operator=(const FontConfigPreload&) = delete;

    // Returns once the configuration is read. Call it before the first font
    // is used: a second reader started meanwhile would read it all again.
    void wait();

private:
    std::thread reader_;
};
