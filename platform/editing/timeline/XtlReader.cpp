/*
 * Turns the text of an XTL file into objects on a timeline in two passes. ReadXtl first brings the
 * text to UTF-8, then a Reader parses it and copies what it finds into plain GroupText records,
 * checking each value on the way. Build runs after the whole text has passed and makes the
 * timeline objects from those records, so a mistake in the text is found before the timeline is
 * touched. Reading stops at the first fault, and the reason carries a line number worked out from
 * the fault's byte offset in the UTF-8 text.
 */
#include "platform/editing/timeline/XtlReader.h"

#include <QDir>
#include <QStringDecoder>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <pugixml.hpp>
#include <string_view>
#include <vector>

#include "platform/editing/timeline/StillMotion.h"

namespace platform::editing {
namespace {

// Longer than any slideshow; keeps frame numbers far inside 64 bits.
constexpr double kMaxSeconds = 24.0 * 60 * 60;

// Levels of the format: an element name is known only at its own depth.
enum Level { kTimeline = 0, kGroup = 1, kTrack = 2, kClip = 3, kUnknown = -1 };

// Folds ASCII letters only, so the result does not depend on the locale. The loop stops at the end
// of the shorter name and the last comparison then tells a prefix from a match: "clip" against
// "clips" ends on NUL against 's' and is false.
bool SameName(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(*a) != lower(*b)) return false;
    }
    return *a == *b;
}

// "transition" and "param" have no level on purpose: ReadGroup and ReadTransition look for them by
// name before or instead of asking for a level, and anywhere else they count as unknown elements.
Level LevelOf(const char* name) {
    if (SameName(name, "timeline")) return kTimeline;
    if (SameName(name, "group")) return kGroup;
    if (SameName(name, "track")) return kTrack;
    if (SameName(name, "clip")) return kClip;
    return kUnknown;
}

// Just the characters XML itself counts as whitespace; isspace would add form feed and vertical
// tab and follow the locale.
bool XmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result is a view into the given text, so it must not outlive it, and it does not end in NUL
// where the trimming stopped. Callers that need a C string, as SameName does, copy it into a
// std::string first.
std::string_view Trimmed(const char* text) {
    std::string_view v(text);
    while (!v.empty() && XmlSpace(v.front())) v.remove_prefix(1);
    while (!v.empty() && XmlSpace(v.back())) v.remove_suffix(1);
    return v;
}

// One clip as ReadClip leaves it: stop is after start, src is not empty, and the two media times
// are either both set or both unset.
struct ClipText {
    double start = 0, stop = 0;
    QString src;
    std::optional<double> mediaStart, mediaStop;
};

// One transition as ReadTransition leaves it, with stop after start and a guid that is not empty.
// A pattern of 0 means none was given, which is free for that use because the text may only name
// patterns from 1.
struct TransitionText {
    QString guid;
    double start = 0, stop = 0;
    std::int32_t pattern = 0;
};

// One group as read. An empty optional means the attribute was left out, and Build then skips the
// setter so that the timeline's own default stands; a group without a type is a video group.
struct GroupText {
    std::int32_t mediaType = kGroupVideo;
    std::optional<QString> name;
    std::optional<double> fps;
    std::optional<bool> previewMode;
    std::optional<std::int32_t> buffering;
    StillMotion motion;
    // Runs in step with musicTracks: ReadGroup adds one entry to each for every track, and Build
    // reads both with the same index.
    std::vector<std::vector<ClipText>> tracks;
    std::vector<TransitionText> transitions;
    std::vector<bool> musicTracks;  // per track: music="1"
};

// The Unicode form a file is in, from its byte order mark or, without one, from how its first
// character ('<') is written (the ways XML tells its encoding); UTF-8 when neither says more.
QStringConverter::Encoding EncodingOf(const QByteArray& text) {
    // Tests the first bytes, answering false for a text shorter than the pattern. Both sides are
    // unsigned because plain char may be signed, and 0xFE read as -2 would not equal 254.
    const auto starts = [&](std::initializer_list<unsigned char> bytes) {
        if (text.size() < static_cast<qsizetype>(bytes.size())) return false;
        qsizetype i = 0;
        for (const unsigned char b : bytes)
            if (static_cast<unsigned char>(text[i++]) != b) return false;
        return true;
    };
    // The four-byte forms must be tried before the two-byte ones: the UTF-32LE mark FF FE 00 00
    // begins with the UTF-16LE mark FF FE, and 3C 00 00 00 begins with 3C 00. In the other order
    // such a file would be taken for UTF-16.
    if (starts({0x00, 0x00, 0xFE, 0xFF}) || starts({0x00, 0x00, 0x00, 0x3C}))
        return QStringConverter::Utf32BE;
    if (starts({0xFF, 0xFE, 0x00, 0x00}) || starts({0x3C, 0x00, 0x00, 0x00}))
        return QStringConverter::Utf32LE;
    if (starts({0xFE, 0xFF}) || starts({0x00, 0x3C})) return QStringConverter::Utf16BE;
    if (starts({0xFF, 0xFE}) || starts({0x3C, 0x00})) return QStringConverter::Utf16LE;
    return QStringConverter::Utf8;
}

// The text in UTF-8: a UTF-16 or UTF-32 file is read as the same text; false, with the reason,
// when it is not that encoding throughout.
bool InUtf8(const QByteArray& text, QByteArray* utf8, QString* why) {
    const auto encoding = EncodingOf(text);
    if (encoding == QStringConverter::Utf8) {
        *utf8 = text;
        return true;
    }
    QStringDecoder decode(encoding, QStringConverter::Flag::Stateless);
    *utf8 = QString(decode(text)).toUtf8();
    // The unit size for the length test below: 4 bytes for UTF-32, 2 for UTF-16. A UTF-16 file of
    // 101 bytes leaves 101 % 2 = 1 and is refused.
    const bool wide =
        encoding == QStringConverter::Utf32BE || encoding == QStringConverter::Utf32LE;
    // A half character at the end is no error to the decoder, which waits for more.
    if (!decode.hasError() && text.size() % (wide ? 4 : 2) == 0) return true;
    *why = QString("line 1: not XML: broken %1").arg(QStringConverter::nameForEncoding(encoding));
    return false;
}

// Where a character reference to NUL (&#0;, &#x00;) stands outside comments, CDATA sections
// and processing instructions, or -1. The parser would end the value there without a word: a
// path cut short names another file.
qsizetype NulReference(const QByteArray& text) {
    // Compares the length left before the bytes, so a word that would run past the end of the text
    // is simply no match.
    const auto at = [&](qsizetype i, std::string_view word) {
        return text.size() - i >= static_cast<qsizetype>(word.size()) &&
               std::memcmp(text.constData() + i, word.data(), word.size()) == 0;
    };
    // The place just after the next end mark, or the end of the text when there is none. An
    // unclosed comment thus ends the scan, and the parser is left to report it.
    const auto past = [&](qsizetype from, std::string_view end) {
        const qsizetype found = text.indexOf(QByteArrayView(end.data(), end.size()), from);
        return found < 0 ? text.size() : found + static_cast<qsizetype>(end.size());
    };
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] == '<' && at(i, "<!--")) {
            i = past(i + 4, "-->");
        } else if (text[i] == '<' && at(i, "<![CDATA[")) {
            i = past(i + 9, "]]>");
        } else if (text[i] == '<' && at(i, "<?")) {
            i = past(i + 2, "?>");
        } else if (text[i] == '&' && at(i, "&#")) {
            // Traced on "&#x00;": j steps over "&#" and the x, digits marks the first zero, the
            // zeros are passed, and the ';' after at least one of them makes it a reference to
            // NUL. "&#05;" stops at the 5 and "&#;" has no zero, so neither counts.
            qsizetype j = i + 2;
            if (j < text.size() && (text[j] == 'x' || text[j] == 'X')) ++j;
            const qsizetype digits = j;
            while (j < text.size() && text[j] == '0') ++j;
            if (j > digits && j < text.size() && text[j] == ';') return i;
            // The scan goes on from the first character not yet looked at, which may itself start
            // something, such as another '&'.
            i = j;
        } else {
            ++i;
        }
    }
    return -1;
}

// Reads one text once. Each method that checks something returns false after Fail has set the
// reason, and its caller returns false at once, so the reason kept is that of the first fault.
// Control goes down the tree, from Read to ReadGroup to ReadTransition or ReadClip, each filling
// the record its caller has just appended.
class Reader {
  public:
    // Lines end in LF, CRLF or a lone CR.
    explicit Reader(const QByteArray& text) : text_(text) {
        // For CRLF only the LF is recorded, so the pair counts as one line end: "a\r\nb" records
        // offset 2 alone. The offsets come out in rising order, which the search in Line needs.
        for (qsizetype i = 0; i < text.size(); ++i)
            if (text[i] == '\n' ||
                (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
                newlines_.push_back(i);
    }

    // Must be given the same text as the constructor, since the parser's offsets are looked up in
    // text_ and newlines_. On failure the groups may hold what was read so far; ReadXtl then drops
    // them.
    bool Read(const QByteArray& text, std::vector<GroupText>* groups) {
        // Has to look at the raw text, before parsing: once the parser has cut a value at the NUL,
        // nothing in the tree shows it.
        if (const qsizetype nul = NulReference(text); nul >= 0)
            return Fail(nul, "not XML: a character reference to NUL (&#0;)");
        pugi::xml_document document;
        // Default parsing: the five predefined entities and character references only;
        // a document type declaration is skipped, never followed. As a fragment, so that text
        // outside the root element is kept to be refused, not dropped.
        if (text.trimmed().isEmpty()) return Fail(0, "not XML: No document element found");
        // load_buffer parses its own copy, so the caller's bytes stay as they were and offsets
        // into them stay good. The records take copies of the strings they need, as the document
        // goes away when Read returns.
        const pugi::xml_parse_result result =
            document.load_buffer(text.constData(), static_cast<size_t>(text.size()),
                                 pugi::parse_default | pugi::parse_fragment, pugi::encoding_utf8);
        if (!result) return Fail(result.offset, QString("not XML: %1").arg(result.description()));
        pugi::xml_node root;
        for (pugi::xml_node node : document.children()) {
            if (node.type() != pugi::node_element) {
                // Text counts as a fault on either side of the root: after it through CheckText,
                // before it through the test that follows.
                if (root && !CheckText(node, QString("after <%1>").arg(root.name()))) return false;
                if (const std::ptrdiff_t at = TextAt(node); !root && at >= 0)
                    return Fail(at, "not XML: text before the first element");
                continue;
            }
            if (root)
                return Fail(
                    node,
                    QString("a second root element <%1> after <%2>").arg(node.name(), root.name()));
            root = node;
        }
        // Parsing as a fragment does not ask for an element, so a file holding nothing but
        // comments gets this far.
        if (!root) return Fail(0, "not XML: no element");
        if (LevelOf(root.name()) != kTimeline)
            return Fail(root, QString("the root element is <%1>, not <timeline>").arg(root.name()));
        for (pugi::xml_node node : root.children()) {
            if (!CheckChild(node, root, kGroup)) return false;
            if (node.type() != pugi::node_element) continue;
            groups->emplace_back();
            if (!ReadGroup(node, &groups->back())) return false;
        }
        return true;
    }

    // Empty until a check fails; set when Read has returned false.
    const QString& reason() const { return reason_; }

  private:
    int Line(std::ptrdiff_t offset) const {
        const auto after = std::lower_bound(newlines_.begin(), newlines_.end(), offset);
        return static_cast<int>(after - newlines_.begin()) + 1;
    }
    // Returns false in every case, so that a check can record its reason and leave in one
    // statement.
    bool Fail(std::ptrdiff_t offset, const QString& what) {
        reason_ = QString("line %1: %2").arg(Line(offset)).arg(what);
        return false;
    }
    bool Fail(pugi::xml_node node, const QString& what) { return Fail(node.offset_debug(), what); }

    // Where the text of a text node starts (not the whitespace before it); -1 for another kind
    // of node or only whitespace (which the parser drops).
    std::ptrdiff_t TextAt(pugi::xml_node node) const {
        // Plain text and CDATA are judged alike, so CDATA cannot carry text to a place where plain
        // text is refused.
        if (node.type() != pugi::node_pcdata && node.type() != pugi::node_cdata) return -1;
        if (Trimmed(node.value()).empty()) return -1;
        // The node's offset is that of its value with the leading whitespace, which may span
        // several lines. Stepping over it in the source text makes the reason name the line where
        // the text is seen.
        std::ptrdiff_t at = node.offset_debug();
        while (at >= 0 && at < text_.size() && XmlSpace(text_[at])) ++at;
        return at;
    }

    // Only whitespace, comments and declarations may stand between elements.
    bool CheckText(pugi::xml_node node, const QString& where) {
        const std::ptrdiff_t at = TextAt(node);
        return at < 0 || Fail(at, QString("text %1").arg(where));
    }

    // A child of `parent`, where elements of level `expected` belong.
    bool CheckChild(pugi::xml_node node, pugi::xml_node parent, Level expected) {
        // Nodes that are not elements pass here when they hold no text, so a true result does not
        // mean an element: callers test the type again before they read the node.
        if (node.type() != pugi::node_element)
            return CheckText(node, QString("in <%1>").arg(parent.name()));
        const Level level = LevelOf(node.name());
        if (level == expected) return true;
        if (level == kUnknown)
            return Fail(node,
                        QString("unexpected element <%1> in <%2>").arg(node.name(), parent.name()));
        // A level greater than expected means an enclosing element was skipped: a <clip> straight
        // in a <group> is level 3 where 2 is expected, and is reported as outside a <track>. A
        // smaller or equal-to-parent level, such as a <group> in a <track>, is reported as nested
        // too deep. Only tracks and clips can get to kHome here, hence its two empty entries.
        if (level > expected) {
            static const char* const kHome[] = {"", "", "a <group>", "a <track>"};
            return Fail(node, QString("<%1> outside %2").arg(node.name(), kHome[level]));
        }
        return Fail(node, QString("<%1> inside <%2>: nesting deeper than the format allows")
                              .arg(node.name(), parent.name()));
    }

    // The attribute of that name, or an empty one; a name given twice is refused.
    bool Attribute(pugi::xml_node node, const char* name, pugi::xml_attribute* found) {
        *found = pugi::xml_attribute();
        // Goes through all attributes rather than stopping at the first match, because names
        // differing only in case, such as start and Start, are the same attribute here and must be
        // caught as a repeat.
        for (pugi::xml_attribute a : node.attributes()) {
            if (!SameName(a.name(), name)) continue;
            if (*found) return Fail(node, QString("<%1> has %2 twice").arg(node.name(), name));
            *found = a;
        }
        return true;
    }

    // Names the attribute with its value as it stands in the element, before trimming, so that the
    // user can find it in the file.
    QString Quoted(pugi::xml_node node, pugi::xml_attribute a) const {
        return QString("<%1> %2=\"%3\"").arg(node.name(), a.name(), QString::fromUtf8(a.value()));
    }

    // Accepts a decimal number with nothing left over but surrounding whitespace, without regard
    // to locale: "1,5" stops at the comma and is refused. *value is written on success only.
    bool Number(pugi::xml_node node, pugi::xml_attribute a, double low, double high,
                double* value) {
        const std::string_view text = Trimmed(a.value());
        double v = 0;
        const auto [end, error] =
            std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
        // from_chars reads "inf" and "nan" as numbers, which is why finiteness is tested too. A
        // number too large for a double, such as 1e999, comes back as an error.
        if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
            !std::isfinite(v))
            return Fail(node, Quoted(node, a) + " is not a number");
        if (v < 0) return Fail(node, Quoted(node, a) + " is negative");
        // Reached when the value is not negative yet below low, which means zero for a caller that
        // asks for more than zero; hence the wording.
        if (v < low) return Fail(node, Quoted(node, a) + " is not positive");
        if (v > high) return Fail(node, Quoted(node, a) + QString(" is more than %1").arg(high));
        *value = v == 0 ? 0.0 : v;  // "-0" is 0
        return true;
    }

    // An attribute that is absent and not required is a success that leaves *out unset, so callers
    // must look at it before use. The range is 0 to kMaxSeconds, 86400 seconds.
    bool Time(pugi::xml_node node, const char* name, bool required, std::optional<double>* out) {
        pugi::xml_attribute a;
        if (!Attribute(node, name, &a)) return false;
        if (!a) {
            if (required) return Fail(node, QString("<%1> has no %2").arg(node.name(), name));
            return true;
        }
        double v = 0;
        if (!Number(node, a, 0.0, kMaxSeconds, &v)) return false;
        *out = v;
        return true;
    }

    bool ReadGroup(pugi::xml_node node, GroupText* group) {
        pugi::xml_attribute a;
        if (!Attribute(node, "type", &a)) return false;
        if (a) {
            // Copied because SameName reads up to a NUL: for type=" video " the trimmed view alone
            // would still be followed by the last space.
            const std::string type(Trimmed(a.value()));
            if (SameName(type.c_str(), "video")) {
                group->mediaType = kGroupVideo;
            } else if (SameName(type.c_str(), "audio")) {
                group->mediaType = kGroupAudio;
            } else {
                return Fail(node, Quoted(node, a) + " is neither \"video\" nor \"audio\"");
            }
        }
        if (!Attribute(node, "name", &a)) return false;
        if (a) {
            group->name = QString::fromUtf8(a.value());
            if (XmlForbiddenControl(*group->name))
                return Fail(node, "<group> name holds a control character");
        }
        if (!Attribute(node, "framerate", &a)) return false;
        if (a) {
            double fps = 0;
            // The lowest value allowed is the smallest double above zero, so a rate of 0 is
            // reported as not positive; a rate such as 0.5 passes here and is refused by the range
            // test below with the limits named.
            if (!Number(node, a, std::nextafter(0.0, 1.0), std::numeric_limits<double>::max(),
                        &fps))
                return false;
            if (fps < kMinFrameRate || fps > kMaxFrameRate)
                return Fail(node, Quoted(node, a) + QString(" is not %1 to %2 frames a second")
                                                        .arg(kMinFrameRate)
                                                        .arg(kMaxFrameRate));
            group->fps = fps;
        }
        if (!Attribute(node, "previewmode", &a)) return false;
        if (a) {
            const std::string mode(Trimmed(a.value()));
            if (mode == "1" || SameName(mode.c_str(), "true")) {
                group->previewMode = true;
            } else if (mode == "0" || SameName(mode.c_str(), "false")) {
                group->previewMode = false;
            } else {
                return Fail(node, Quoted(node, a) + " is not 0 or 1");
            }
        }
        if (!Attribute(node, "buffering", &a)) return false;
        if (a) {
            const std::string_view text = Trimmed(a.value());
            std::int32_t buffering = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), buffering);
            // from_chars takes a minus sign for a signed type, hence the test for below 0;
            // 2147483648 does not fit and comes back as an error.
            if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
                buffering < 0)
                return Fail(node, Quoted(node, a) + " is not a whole number from 0");
            group->buffering = buffering;
        }
        if (!ReadStillMotion(node, &group->motion)) return false;
        for (pugi::xml_node child : node.children()) {
            // Taken before CheckChild, which would refuse a transition as an unknown element.
            // Transitions go to a list of their own, so they may stand before, between or after
            // the tracks.
            if (child.type() == pugi::node_element && SameName(child.name(), "transition")) {
                group->transitions.emplace_back();
                if (!ReadTransition(child, &group->transitions.back())) return false;
                continue;
            }
            if (!CheckChild(child, node, kTrack)) return false;
            if (child.type() != pugi::node_element) continue;
            group->tracks.emplace_back();
            bool music = false;
            if (!ReadTrackKind(child, &music)) return false;
            group->musicTracks.push_back(music);
            for (pugi::xml_node clip : child.children()) {
                if (!CheckChild(clip, child, kClip)) return false;
                if (clip.type() != pugi::node_element) continue;
                // The clip is appended first and filled in place. The pointer handed to ReadClip
                // stays good because nothing is added to the vector while it runs.
                group->tracks.back().emplace_back();
                if (!ReadClip(clip, &group->tracks.back().back())) return false;
            }
        }
        return true;
    }

    bool ReadTransition(pugi::xml_node node, TransitionText* transition) {
        std::optional<double> start, stop;
        if (!Time(node, "start", true, &start) || !Time(node, "stop", true, &stop)) return false;
        // Both are set here, since required times that are missing have already failed. An equal
        // start and stop is refused as well: a transition of no length has nothing to show.
        if (*stop <= *start)
            return Fail(node, QString("<transition> stop=\"%1\" is not after start=\"%2\"")
                                  .arg(*stop)
                                  .arg(*start));
        transition->start = *start;
        transition->stop = *stop;
        pugi::xml_attribute clsid;
        if (!Attribute(node, "clsid", &clsid)) return false;
        if (!clsid) return Fail(node, "<transition> has no clsid");
        // Trimmed but otherwise kept, letter case included, and not looked up in the catalogue, so
        // an identifier unknown there survives reading and writing.
        transition->guid = QString::fromUtf8(std::string(Trimmed(clsid.value())).c_str());
        if (transition->guid.isEmpty() || XmlForbiddenControl(transition->guid))
            return Fail(node, Quoted(node, clsid) + " is not a class identifier");
        for (pugi::xml_node child : node.children()) {
            if (child.type() != pugi::node_element) {
                if (!CheckText(child, "<transition>")) return false;
                continue;
            }
            if (!SameName(child.name(), "param"))
                return Fail(child,
                            QString("unexpected element <%1> in <transition>").arg(child.name()));
            pugi::xml_attribute name, value;
            if (!Attribute(child, "name", &name) || !Attribute(child, "value", &value))
                return false;
            // Params with another name are skipped before their value is parsed, so they may hold
            // anything.
            if (!name || !SameName(std::string(Trimmed(name.value())).c_str(), "pattern")) continue;
            const std::string_view text = value ? Trimmed(value.value()) : std::string_view();
            std::int32_t pattern = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), pattern);
            if (!value || text.empty() || error != std::errc() ||
                end != text.data() + text.size() || pattern < 1)
                return Fail(child, "<param> pattern is not a whole number from 1");
            // When the pattern is given more than once, the last one stands.
            transition->pattern = pattern;
        }
        return true;
    }

    // music="1" (or "true") marks a music track; "0" or no attribute, any other track.
    bool ReadTrackKind(pugi::xml_node node, bool* music) {
        pugi::xml_attribute a;
        if (!Attribute(node, "music", &a)) return false;
        // Leaves *music as the caller set it, here and for "0"; ReadGroup starts it at false.
        if (!a) return true;
        const std::string value(Trimmed(a.value()));
        if (value == "1" || SameName(value.c_str(), "true")) {
            *music = true;
        } else if (value != "0" && !SameName(value.c_str(), "false")) {
            return Fail(node, Quoted(node, a) + " is not 0 or 1");
        }
        return true;
    }

    // motion="none|zoom-in|zoom-out|pan|random" framing="fit|fill" seed="N", each optional.
    bool ReadStillMotion(pugi::xml_node node, StillMotion* motion) {
        pugi::xml_attribute a;
        if (!Attribute(node, "motion", &a)) return false;
        // Put in lower case before the lookup, so "Zoom-In" is found as "zoom-in". An absent
        // attribute leaves the record's initial mode, and the same goes for framing and seed
        // below.
        if (a &&
            !MotionModeFromName(QString::fromUtf8(Trimmed(a.value())).toLower(), &motion->mode))
            return Fail(node, Quoted(node, a) +
                                  " is none of \"none\", \"zoom-in\", \"zoom-out\", \"pan\", "
                                  "\"random\"");
        if (!Attribute(node, "framing", &a)) return false;
        if (a &&
            !FramingFromName(QString::fromUtf8(Trimmed(a.value())).toLower(), &motion->framing))
            return Fail(node, Quoted(node, a) + " is neither \"fit\" nor \"fill\"");
        if (!Attribute(node, "seed", &a)) return false;
        if (a) {
            const std::string_view text = Trimmed(a.value());
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), motion->seed);
            // No comparison sets the upper limit: from_chars fails on a number the seed's type
            // cannot hold. The limit named in the message has to follow that type.
            if (text.empty() || error != std::errc() || end != text.data() + text.size())
                return Fail(node, Quoted(node, a) + " is not a whole number from 0 to 4294967295");
        }
        return true;
    }

    bool ReadClip(pugi::xml_node node, ClipText* clip) {
        // Children are looked at before the attributes, so a nested element is reported even when
        // the clip's times are wrong too.
        for (pugi::xml_node child : node.children()) {
            if (child.type() == pugi::node_element)
                return Fail(child, QString("<%1> inside <clip>: nesting deeper than the format "
                                           "allows")
                                       .arg(child.name()));
            if (!CheckText(child, "in <clip>")) return false;
        }
        std::optional<double> start, stop;
        if (!Time(node, "start", true, &start) || !Time(node, "stop", true, &stop)) return false;
        if (*stop <= *start)
            return Fail(
                node,
                QString("<clip> stop=\"%1\" is not after start=\"%2\"").arg(*stop).arg(*start));
        clip->start = *start;
        clip->stop = *stop;
        pugi::xml_attribute src;
        if (!Attribute(node, "src", &src)) return false;
        if (!src) return Fail(node, "<clip> has no src");
        // Not trimmed, unlike clsid: a space at either end may be part of a file name.
        clip->src = QString::fromUtf8(src.value());
        if (clip->src.isEmpty()) return Fail(node, "<clip> src is empty");
        if (XmlForbiddenControl(clip->src))
            return Fail(node, "<clip> src holds a control character");
        if (!Time(node, "mstart", false, &clip->mediaStart) ||
            !Time(node, "mstop", false, &clip->mediaStop))
            return false;
        // Either media time alone is enough to set both. A clip from 2 to 5 with mstart="10" gets
        // 10 + (5 - 2) = 13 as its media stop; with mstop="4" alone it plays 0 to 4. Build relies
        // on the pair being complete, as it tests mediaStart and then reads both.
        if (clip->mediaStart || clip->mediaStop) {
            const double from = clip->mediaStart.value_or(0.0);
            const double to = clip->mediaStop.value_or(from + (clip->stop - clip->start));
            if (to <= from)
                return Fail(
                    node,
                    QString("<clip> mstop=\"%1\" is not after mstart=\"%2\"").arg(to).arg(from));
            clip->mediaStart = from;
            clip->mediaStop = to;
        }
        return true;
    }

    // A reference, not a copy: the text must outlive the Reader.
    const QByteArray& text_;
    std::vector<std::ptrdiff_t> newlines_;
    QString reason_;
};

// Makes the checked groups, then appends them all; E_FAIL, with nothing appended, at the first
// node the timeline refuses.
HRESULT Build(const std::vector<GroupText>& groups, const QString& baseFolder,
              IAMTimeline& timeline) {
    // Finished groups wait here until each one has been built, so that a node refused while
    // building leaves the timeline's list of groups alone.
    std::vector<std::shared_ptr<IAMTimelineObj>> made;
    for (const GroupText& text : groups) {
        std::shared_ptr<IAMTimelineObj> node;
        if (FAILED(timeline.CreateEmptyNode(&node, TIMELINE_MAJOR_TYPE_GROUP))) return E_FAIL;
        auto group = QueryInterface<IAMTimelineGroup>(node);
        auto composition = QueryInterface<IAMTimelineComp>(node);
        if (!group || !composition) return E_FAIL;
        if (FAILED(group->SetMediaTypeForVB(text.mediaType))) return E_FAIL;
        if (text.name && FAILED(group->SetGroupName(*text.name))) return E_FAIL;
        if (text.buffering && FAILED(group->SetOutputBuffering(*text.buffering))) return E_FAIL;
        if (text.previewMode && FAILED(group->SetPreviewMode(*text.previewMode))) return E_FAIL;
        if (text.fps && FAILED(group->SetOutputFPS(*text.fps))) return E_FAIL;
        // The seed has a test of its own so that a seed given without any motion is handed on too;
        // the writer writes any seed other than 0, and it would otherwise be lost on the next
        // save.
        if (!text.motion.Plain() || text.motion.seed != 0) {
            auto motion = QueryInterface<IAMTimelineStillMotion>(node);
            if (!motion || FAILED(motion->SetStillMotion(text.motion))) return E_FAIL;
        }
        for (std::size_t t = 0; t < text.tracks.size(); ++t) {
            const std::vector<ClipText>& clips = text.tracks[t];
            std::shared_ptr<IAMTimelineObj> trackNode;
            if (FAILED(timeline.CreateEmptyNode(&trackNode, TIMELINE_MAJOR_TYPE_TRACK)))
                return E_FAIL;
            auto track = QueryInterface<IAMTimelineTrack>(trackNode);
            // The track joins the group before its clips are added. Tracks are inserted in the
            // order of the file, each at the same position, -1.
            if (!track || FAILED(composition->VTrackInsBefore(trackNode, -1))) return E_FAIL;
            if (text.musicTracks[t] && FAILED(track->SetMusic(true))) return E_FAIL;
            for (const ClipText& clip : clips) {
                std::shared_ptr<IAMTimelineObj> sourceNode;
                if (FAILED(timeline.CreateEmptyNode(&sourceNode, TIMELINE_MAJOR_TYPE_SOURCE)))
                    return E_FAIL;
                auto source = QueryInterface<IAMTimelineSrc>(sourceNode);
                if (!source) return E_FAIL;
                // With the folder /home/show, "a.jpg" becomes /home/show/a.jpg. filePath only
                // joins the two, so "../a.jpg" keeps its dots. Without a base folder the name
                // stays as written.
                const bool relative = !clip.src.startsWith('/') && !baseFolder.isEmpty();
                const QString name = relative ? QDir(baseFolder).filePath(clip.src) : clip.src;
                if (FAILED(source->SetMediaName(name)) ||
                    FAILED(sourceNode->SetStartStop2(clip.start, clip.stop)))
                    return E_FAIL;
                if (clip.mediaStart &&
                    FAILED(source->SetMediaTimes2(*clip.mediaStart, *clip.mediaStop)))
                    return E_FAIL;
                // Comes last, so that the track is given a source whose name and times are already
                // set.
                if (FAILED(track->SrcAdd(sourceNode))) return E_FAIL;
            }
        }
        // Not tested here, because a group without transitions does not need it; the loop tests it
        // for each transition.
        auto holder = QueryInterface<IAMTimelineTransable>(node);
        for (const TransitionText& transition : text.transitions) {
            std::shared_ptr<IAMTimelineObj> transNode;
            if (!holder || FAILED(timeline.CreateTransitionNode(&transNode))) return E_FAIL;
            auto trans = QueryInterface<IAMTimelineTrans>(transNode);
            if (!trans || FAILED(trans->SetTransitionGuid(transition.guid)) ||
                FAILED(transNode->SetStartStop2(transition.start, transition.stop)) ||
                (transition.pattern && FAILED(trans->SetSmptePattern(transition.pattern))) ||
                FAILED(holder->TransAdd(transNode)))
                return E_FAIL;
        }
        made.push_back(node);
    }
    for (const auto& node : made)
        if (FAILED(timeline.AddGroup(node))) return E_FAIL;
    return S_OK;
}

}  // namespace

// Zero doubles as the answer for "none", so U+0000 itself is not reported. The reader calls this
// on parsed values, where a reference such as &#1; has already become the character, and the
// writer calls it on the same kinds of value before saving.
char16_t XmlForbiddenControl(const QString& text) {
    for (QChar c : text)
        if (c.unicode() >= 1 && c.unicode() < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return c.unicode();
    return 0;
}

HRESULT ReadXtl(const QByteArray& text, const QString& baseFolder, IAMTimeline& timeline,
                QString* reason) {
    QString why;
    HRESULT hr = S_OK;
    // Measured on the bytes as given, before any conversion or parsing is paid for. A text of
    // exactly kMaxXtlBytes is still accepted.
    if (text.size() > kMaxXtlBytes) {
        why = "larger than 16 MB";
        hr = E_INVALIDARG;
    } else {
        std::vector<GroupText> groups;
        QByteArray utf8;
        if (!InUtf8(text, &utf8, &why)) {
            hr = E_INVALIDARG;
        } else if (Reader reader(utf8); !reader.Read(utf8, &groups)) {
            why = reader.reason();
            hr = E_INVALIDARG;
        } else if (FAILED(Build(groups, baseFolder, timeline))) {
            why = "the timeline refused a node";
            hr = E_FAIL;
        }
    }
    // Written on success too, where it becomes empty, so an old reason does not linger. A caller
    // that does not want it may pass null.
    if (reason) *reason = why;
    return hr;
}

}  // namespace platform::editing
