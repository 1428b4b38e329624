#include "platform/system/internal/log_format.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/frameworks/cf_number.h"
#include "platform/frameworks/cf_string.h"

namespace lumivar::platform {

namespace {

constexpr std::string_view kHidden = "<private>";

enum class Mark { none, shown, hidden };

// The words between braces, such as "public" or "private, name=x".
Mark markOf(std::string_view words) {
    Mark mark = Mark::none;
    while (!words.empty()) {
        const size_t comma = words.find(',');
        std::string_view word = words.substr(0, comma);
        while (!word.empty() && word.front() == ' ') {
            word.remove_prefix(1);
        }
        std::string lower;
        for (char c : word) {
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (lower == "public") {
            mark = Mark::shown;
        } else if (lower == "private" || lower == "sensitive") {
            mark = Mark::hidden;
        }
        words = comma == std::string_view::npos ? std::string_view{} : words.substr(comma + 1);
    }
    return mark;
}

std::string describe(CFTypeRef object) {
    if (object == nullptr) {
        return "(null)";
    }
    const CFTypeID type = CFGetTypeID(object);
    if (type == CFStringGetTypeID()) {
        const char* text =
            CFStringGetCStringPtr(static_cast<CFStringRef>(object), kCFStringEncodingUTF8);
        return text == nullptr ? "" : text;
    }
    if (type == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(object)) ? "true" : "false";
    }
    if (type == CFNumberGetTypeID()) {
        const auto number = static_cast<CFNumberRef>(object);
        if (int64_t i = 0;
            !CFNumberIsFloatType(number) && CFNumberGetValue(number, kCFNumberSInt64Type, &i)) {
            return std::to_string(i);
        }
        double d = 0;
        CFNumberGetValue(number, kCFNumberDoubleType, &d);
        char text[32];
        std::snprintf(text, sizeof text, "%g", d);
        return text;
    }
    char text[48];
    std::snprintf(text, sizeof text, "<object of type %lu>", type);
    return text;
}

template <class T>
void appendPrintf(std::string& out, const std::string& directive, T value) {
    const int size = std::snprintf(nullptr, 0, directive.c_str(), value);
    if (size <= 0) {
        return;
    }
    std::string text(static_cast<size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), directive.c_str(), value);
    text.resize(static_cast<size_t>(size));
    out += text;
}

// One conversion after its '%' and optional braces: flags, width, precision, length, letter.
struct Conversion {
    std::string directive = "%";  // for snprintf, with any '*' already replaced
    std::string length;
    char letter = 0;
};

// Reads a conversion starting at p; returns the position after it, or nullptr when the letter
// is unknown.
const char* readConversion(const char* p, va_list& arguments, Conversion& conversion) {
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) {
        conversion.directive += *p++;
    }
    auto readNumber = [&]() {
        if (*p == '*') {
            conversion.directive += std::to_string(va_arg(arguments, int));
            ++p;
            return;
        }
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            conversion.directive += *p++;
        }
    };
    readNumber();
    if (*p == '.') {
        conversion.directive += *p++;
        readNumber();
    }
    while (*p != '\0' && std::strchr("hlzjtL", *p) != nullptr) {
        conversion.length += *p++;
    }
    if (*p == '\0' || std::strchr("diuxXocspfFeEgGaA@", *p) == nullptr) {
        return nullptr;
    }
    conversion.letter = *p++;
    return p;
}

void appendSigned(std::string& out, const Conversion& c, va_list& arguments) {
    const std::string directive = c.directive + c.letter;
    const std::string& n = c.length;
    if (n == "l" || n == "z" || n == "t") {
        appendPrintf(out, c.directive + "l" + c.letter, va_arg(arguments, long));
    } else if (n == "ll" || n == "j") {
        appendPrintf(out, c.directive + "ll" + c.letter, va_arg(arguments, long long));
    } else {
        // hh and h arrive promoted to int; printing them as int keeps their value.
        appendPrintf(out, directive, va_arg(arguments, int));
    }
}

void appendUnsigned(std::string& out, const Conversion& c, va_list& arguments) {
    const std::string& n = c.length;
    if (n == "l" || n == "z" || n == "t") {
        appendPrintf(out, c.directive + "l" + c.letter, va_arg(arguments, unsigned long));
    } else if (n == "ll" || n == "j") {
        appendPrintf(out, c.directive + "ll" + c.letter, va_arg(arguments, unsigned long long));
    } else if (n == "hh") {
        appendPrintf(out, c.directive + c.letter,
                     static_cast<unsigned>(static_cast<unsigned char>(va_arg(arguments, int))));
    } else if (n == "h") {
        appendPrintf(out, c.directive + c.letter,
                     static_cast<unsigned>(static_cast<unsigned short>(va_arg(arguments, int))));
    } else {
        appendPrintf(out, c.directive + c.letter, va_arg(arguments, unsigned));
    }
}

// Appends one converted argument, or "<private>" in its place when it is to be hidden.
void appendConversion(std::string& out, const Conversion& c, Mark mark, UnmarkedText unmarked,
                      va_list& arguments) {
    const bool isText = c.letter == '@' || c.letter == 's';
    const bool hide =
        mark == Mark::hidden || (mark == Mark::none && isText && unmarked == UnmarkedText::hidden);
    std::string value;
    switch (c.letter) {
        case '@':
            value = describe(va_arg(arguments, CFTypeRef));
            break;
        case 's': {
            const char* text = va_arg(arguments, const char*);
            appendPrintf(value, c.directive + 's', text == nullptr ? "(null)" : text);
            break;
        }
        case 'c':
            appendPrintf(value, c.directive + 'c', va_arg(arguments, int));
            break;
        case 'p':
            appendPrintf(value, c.directive + 'p', va_arg(arguments, void*));
            break;
        case 'd':
        case 'i':
            appendSigned(value, c, arguments);
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            appendUnsigned(value, c, arguments);
            break;
        default:
            if (c.length == "L") {
                appendPrintf(value, c.directive + 'L' + c.letter, va_arg(arguments, long double));
            } else {
                appendPrintf(value, c.directive + c.letter, va_arg(arguments, double));
            }
            break;
    }
    out += hide ? std::string(kHidden) : value;
}

}  // namespace

std::string formatLogText(const char* format, va_list arguments, UnmarkedText unmarked) {
    std::string out;
    if (format == nullptr) {
        return out;
    }
    va_list args;
    va_copy(args, arguments);
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p += 2;
            continue;
        }
        const char* start = p++;
        Mark mark = Mark::none;
        if (*p == '{') {
            const char* close = std::strchr(p, '}');
            if (close == nullptr) {
                out += start;
                break;
            }
            mark = markOf(std::string_view(p + 1, static_cast<size_t>(close - p - 1)));
            p = close + 1;
        }
        Conversion conversion;
        const char* next = readConversion(p, args, conversion);
        if (next == nullptr) {
            out += start;  // the argument types are unknown from here on
            break;
        }
        appendConversion(out, conversion, mark, unmarked, args);
        p = next;
    }
    va_end(args);
    return out;
}

}  // namespace lumivar::platform
