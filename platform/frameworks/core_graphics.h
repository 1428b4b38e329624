// A minimal drawing layer: an RGB colour space, colours, and bitmap contexts over caller memory
// that fill rectangles. Enough to paint solid pictures into 32-bit pixels with the alpha byte
// first or last in memory (ARGB or BGRA); other pixel layouts give no context. All three are
// reference-counted objects (CFRelease works on them).
#pragma once

#include "platform/frameworks/cf_base.h"

LUMIVAR_EXTERN_C_BEGIN

typedef double CGFloat;
typedef struct {
    CGFloat x;
    CGFloat y;
} CGPoint;
typedef struct {
    CGFloat width;
    CGFloat height;
} CGSize;
typedef struct {
    CGPoint origin;
    CGSize size;
} CGRect;

typedef struct OpaqueCGColorSpace* CGColorSpaceRef;
typedef struct OpaqueCGColor* CGColorRef;
typedef struct OpaqueCGContext* CGContextRef;
typedef uint32_t CGBitmapInfo;

enum {
    kCGImageAlphaNone = 0,
    kCGImageAlphaPremultipliedLast = 1,
    kCGImageAlphaPremultipliedFirst = 2,
    kCGImageAlphaLast = 3,
    kCGImageAlphaFirst = 4,
    kCGImageAlphaNoneSkipLast = 5,
    kCGImageAlphaNoneSkipFirst = 6,
    kCGBitmapAlphaInfoMask = 0x1F,
    kCGBitmapByteOrderDefault = 0,
    kCGBitmapByteOrder32Little = 2 << 12,
    kCGBitmapByteOrder32Big = 4 << 12,
    kCGBitmapByteOrderMask = 0x7000,
};

LUMIVAR_PLATFORM_API CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height);

// Caller owns the result; NULL when memory runs out.
LUMIVAR_PLATFORM_API CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void);
// Components are clamped to 0 ... 1.
LUMIVAR_PLATFORM_API CGColorRef CGColorCreateGenericRGB(CGFloat red, CGFloat green, CGFloat blue,
                                                        CGFloat alpha);

// A context drawing into data, width x height pixels of 4 bytes, rows bytesPerRow apart, the
// first row in memory the top of the picture. Accepted: 8 bits per component, an RGB colour
// space, bitmapInfo alpha premultiplied-first or none-skip-first with the default or 32-bit big
// byte order (memory order A R G B, so 0x4002 among them), or the same with the 32-bit little
// byte order (memory order B G R A). Anything else, NULL data, a size of 0 or rows shorter than
// width pixels give NULL. The context neither owns nor frees data.
LUMIVAR_PLATFORM_API CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height,
                                                        size_t bitsPerComponent, size_t bytesPerRow,
                                                        CGColorSpaceRef space,
                                                        CGBitmapInfo bitmapInfo);

// The colour of later fills (opaque black at first); the context keeps its own copy.
LUMIVAR_PLATFORM_API void CGContextSetFillColorWithColor(CGContextRef context, CGColorRef color);
// Paints the pixels whose centres lie inside rect (user space: origin at the bottom left, one
// unit per pixel), blending source over what is there; the part outside the picture is ignored.
LUMIVAR_PLATFORM_API void CGContextFillRect(CGContextRef context, CGRect rect);

// CFRelease by other names; NULL is ignored.
LUMIVAR_PLATFORM_API void CGColorSpaceRelease(CGColorSpaceRef space);
LUMIVAR_PLATFORM_API void CGColorRelease(CGColorRef color);
LUMIVAR_PLATFORM_API void CGContextRelease(CGContextRef context);

LUMIVAR_EXTERN_C_END
