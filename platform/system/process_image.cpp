#include "platform/system/process_image.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumivar {

std::string startAgain(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return "no arguments to start the program again with";
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // The running executable itself, whatever the path it was started by or the working folder.
    ::execv("/proc/self/exe", argv.data());
    return std::string("cannot start the program again: ") + std::strerror(errno);
}

}  // namespace lumivar
