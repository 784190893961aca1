// The string-table entry of each RTMP address problem.
#include "app/rtmp_url_texts.h"

#include "app/lang_strings.h"

// Looks the text up at each call, by the entry that belongs to the problem; None gives an empty
// string without a lookup.
std::string RtmpUrlProblemText(RtmpUrlProblem problem) {
    switch (problem) {
        case RtmpUrlProblem::None:
            return {};
        case RtmpUrlProblem::Empty:
            return LoadLangString(kRtmpUrlEmptyEntry);
        case RtmpUrlProblem::Blank:
            return LoadLangString(kRtmpUrlBlankEntry);
        case RtmpUrlProblem::ControlCharacter:
            return LoadLangString(kRtmpUrlControlCharacterEntry);
        case RtmpUrlProblem::Unparsable:
            return LoadLangString(kRtmpUrlUnparsableEntry);
    }
    // Only a value that no case names gets here; it reads as no problem.
    return {};
}
