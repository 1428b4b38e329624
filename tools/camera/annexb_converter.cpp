/*
 * Rewrites length-prefixed NAL units with start codes and puts parameter sets in front where a
 * decoder needs them. The retained format description doubles as the state: while it is empty,
 * samples are skipped until one starts a sequence.
 */
#include "tools/camera/annexb_converter.h"

#include "shared/video/annex_b.h"
#include "tools/camera/compressed_sample.h"

namespace lumivar {

AnnexBConverter::Result AnnexBConverter::convert(CMSampleBufferRef sample,
                                                 std::vector<uint8_t>& out) {
    if (isPictureSample(sample)) {
        return Result::skipped;
    }
    CMFormatDescriptionRef format = CMSampleBufferGetFormatDescription(sample);
    const auto sets = parameterSetsOf(format);
    if (!sets) {
        return Result::corrupt;
    }
    const auto units = splitLengthPrefixed(sampleBytes(sample), sets->lengthSize);
    if (!units || units->empty()) {
        return Result::corrupt;
    }
    const bool key = startsSequence(*units);
    // This returns before out is cleared, so a skipped sample leaves the caller's buffer as it
    // was.
    if (!format_ && !key) {
        return Result::skipped;
    }
    // The pointer test spares the full comparison for a shared description; an equal description
    // in another object is not a change.
    const bool newFormat =
        !format_ || (format_.get() != format && !CMFormatDescriptionEqual(format_.get(), format));

    out.clear();
    if (key || newFormat) {
        for (const auto& sps : sets->sps) {
            appendWithStartCode(out, sps);
        }
        for (const auto& pps : sets->pps) {
            appendWithStartCode(out, pps);
        }
        format_ = CFRef<CMFormatDescriptionRef>::retain(format);
    }
    for (const auto& unit : *units) {
        appendWithStartCode(out, unit);
    }
    return Result::converted;
}

}  // namespace lumivar
