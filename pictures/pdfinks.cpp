// Whether a PDF file can have a spot ink, told from its bytes: a spot ink comes only from a
// Separation or DeviceN colour space, named as such in the file.
#include "ghostscript.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace picture {

namespace {

constexpr qint64 MB = 1024 * 1024;

// The names of the colour spaces of spot inks (NChannel is a kind of DeviceN).
constexpr std::array<const char *, 3> SpotInkNames = {"Separation", "DeviceN", "NChannel"};

// What the file has shown so far: a spot ink's colour space named; something it does not read
// (encryption hides the streams' text).
struct Findings
{
    bool named = false;
    bool doubt = false;
};

// The longest name compared: longer ones are none of them.
constexpr int LongestName = 16;

bool IsWhiteSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool IsDelimiter(char c)
{
    return IsWhiteSpace(c) || std::strchr("()<>[]{}/%", c) != nullptr;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The name beginning after the '/' at `from` (and ending before `end` at the latest), its #-codes
// read, into `findings`, its case not counted; `next` is set after it.
void ReadName(const char *from, const char *end, const char *&next, Findings &findings)
{
    char name[LongestName + 1] = {};
    int length = 0;
    bool tooLong = false;
    const char *at = from;
    while (at < end && !IsDelimiter(*at)) {
        char c = *at++;
        if (c == '#' && end - at >= 2 && HexValue(at[0]) >= 0 && HexValue(at[1]) >= 0) {
            c = char(HexValue(at[0]) << 4 | HexValue(at[1]));
            at += 2;
        }
        if (length == LongestName)
            tooLong = true;
        else
            name[length++] = c;
    }
    next = at;
    if (tooLong)
        return;
    const auto is = [&](const char *word) {
        return qstrnicmp(name, length, word, qsizetype(std::strlen(word))) == 0;
    };
    if (std::any_of(SpotInkNames.begin(), SpotInkNames.end(), is))
        findings.named = true;
    if (is("Encrypt"))
        findings.doubt = true;
}

// The names in bytes of PDF syntax, into `findings`. A name running to `end` is taken as it is.
void ReadNames(const char *from, const char *end, Findings &findings)
{
    while (from < end) {
        const void *slash = std::memchr(from, '/', size_t(end - from));
        if (!slash)
            return;
        ReadName(static_cast<const char *>(slash) + 1, end, from, findings);
    }
}

// What a stream's bytes need besides being read as they are (for the names among them, and the
// streams that may hide among them): being inflated and read again; nothing; or a doubt.
enum class StreamBytes { Inflated, AsTheyAre, Doubtful };

bool IsNumber(const QByteArray &token)
{
    return !token.isEmpty()
        && std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The tokens of a stream's dictionary at its own level: names, numbers, references ("5 0 R") and
// the other words, and a whole array or inner dictionary as one token.
bool TopLevelTokens(const char *from, const char *end, QList<QByteArray> &tokens)
{
    int depth = 0;
    QByteArray inner;
    while (from < end) {
        const char c = *from;
        if (IsWhiteSpace(c)) {
            ++from;
            continue;
        }
        // Comments and literal strings are not expected in a stream's dictionary: a doubt.
        if (c == '(' || c == ')' || c == '%' || c == '{' || c == '}')
            return false;
        QByteArray token;
        if (end - from >= 2
            && (std::memcmp(from, "<<", 2) == 0 || std::memcmp(from, ">>", 2) == 0)) {
            token = QByteArray(from, 2);
            from += 2;
        } else if (c == '<') {
            // A string of hexadecimal digits (a cross-reference stream's ID).
            const char *start = from++;
            while (from < end && (HexValue(*from) >= 0 || IsWhiteSpace(*from)))
                ++from;
            if (from == end || *from != '>')
                return false;
            token = QByteArray(start, ++from - start);
        } else if (c == '>') {
            return false;
        } else if (c == '[' || c == ']') {
            token = QByteArray(1, c);
            ++from;
        } else {
            const char *start = from++;
            while (from < end && !IsDelimiter(*from))
                ++from;
            token = QByteArray(start, from - start);
        }
        if (token == "<<" || token == "[") {
            ++depth;
        } else if (token == ">>" || token == "]") {
            if (--depth < 0)
                return false;
        }
        if (depth == 0 && inner.isEmpty()) {
            if (token == "R" && tokens.size() >= 2 && IsNumber(tokens.last())
                && IsNumber(tokens[tokens.size() - 2])) {
                const QByteArray generation = tokens.takeLast();
                tokens.last() += ' ' + generation + " R";
                continue;
            }
            tokens << token;
        } else {
            inner += token + ' ';
            if (depth == 0) {
                tokens << inner.trimmed();
                inner.clear();
            }
        }
    }
    return depth == 0;
}

// What the bytes of the stream whose dictionary ends just before `keyword` (the word stream)
// need.
StreamBytes BytesAfter(const char *begin, const char *keyword)
{
    const char *at = keyword;
    while (at > begin && IsWhiteSpace(at[-1]))
        --at;
    if (at - begin < 2 || std::memcmp(at - 2, ">>", 2) != 0)
        return StreamBytes::Doubtful;
    const char *const dictionaryEnd = at - 2;
    // Back to the "<<" that opens it, inner dictionaries counted, within 64 KB.
    int depth = 1;
    at = dictionaryEnd;
    const char *const limit = std::max(begin, dictionaryEnd - 64 * 1024);
    while (depth > 0) {
        if (at - limit < 2)
            return StreamBytes::Doubtful;
        if (std::memcmp(at - 2, "<<", 2) == 0) {
            --depth;
            at -= 2;
        } else if (std::memcmp(at - 2, ">>", 2) == 0) {
            ++depth;
            at -= 2;
        } else {
            --at;
        }
    }
    QList<QByteArray> tokens;
    if (!TopLevelTokens(at + 2, dictionaryEnd, tokens) || tokens.size() % 2 != 0)
        return StreamBytes::Doubtful;
    QByteArray filter;
    QByteArray subtype;
    QByteArray type;
    bool parameters = false;
    QList<QByteArray> keys;
    for (qsizetype i = 0; i < tokens.size(); i += 2) {
        const QByteArray &key = tokens[i];
        const QByteArray &value = tokens[i + 1];
        // Every key once, so that no reader takes another entry than this one; the data in a
        // file of its own (F, FFilter) is not read here.
        if (!key.startsWith('/') || keys.contains(key) || key == "/F" || key == "/FFilter")
            return StreamBytes::Doubtful;
        keys << key;
        if (key == "/Filter")
            filter = value;
        else if (key == "/DecodeParms")
            parameters = true;
        else if (key == "/Subtype")
            subtype = value;
        else if (key == "/Type")
            type = value;
    }
    // Images and cross-reference tables hold no PDF syntax (an image that says it is an object
    // stream too is not taken for one).
    if ((subtype == "/Image" && (type.isEmpty() || type == "/XObject")) || type == "/XRef"
        || filter.isEmpty())
        return StreamBytes::AsTheyAre;
    if (!parameters && (filter == "/FlateDecode" || filter == "[ /FlateDecode ]"))
        return StreamBytes::Inflated;
    return StreamBytes::Doubtful;
}

// The names in the stream at `from` (up to `end`), inflated, into `findings`; a doubt when it
// does not inflate whole, or `budget` (bytes still to be inflated) runs out.
void ReadInflatedNames(const char *from, const char *end, qint64 &budget, Findings &findings)
{
    z_stream stream = {};
    if (inflateInit(&stream) != Z_OK) {
        findings.doubt = true;
        return;
    }
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(from));
    // zlib counts in 32 bits: the input is given a gigabyte at a time at most.
    const auto giveInput = [&] {
        const qint64 left = end - reinterpret_cast<const char *>(stream.next_in);
        stream.avail_in = uInt(std::min<qint64>(left, 1024 * MB));
    };
    giveInput();
    // A name cut by the end of the buffer is carried to the front of the next.
    std::vector<char> buffer(size_t(256 * 1024));
    size_t carried = 0;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer.data() + carried);
        stream.avail_out = uInt(buffer.size() - carried);
        const int status = inflate(&stream, Z_NO_FLUSH);
        const size_t filled = buffer.size() - stream.avail_out;
        budget -= qint64(filled - carried);
        if ((status != Z_OK && status != Z_STREAM_END) || budget < 0) {
            findings.doubt = true;
            break;
        }
        const char *const text = buffer.data();
        const char *const textEnd = text + filled;
        // The last name may go on in the next buffer.
        const char *complete = textEnd;
        if (status != Z_STREAM_END) {
            const char *last = textEnd;
            while (last > text && textEnd - last <= LongestName * 3 + 1 && !IsDelimiter(last[-1]))
                --last;
            if (last > text && last[-1] == '/')
                complete = last - 1;
        }
        ReadNames(text, complete, findings);
        if (status == Z_STREAM_END) {
            // Nothing but the end of the stream after it, so that no reader that goes on
            // inflating what follows finds more.
            const char *after = reinterpret_cast<const char *>(stream.next_in);
            while (after < end && IsWhiteSpace(*after))
                ++after;
            if (end - after < 9 || std::memcmp(after, "endstream", 9) != 0)
                findings.doubt = true;
            break;
        }
        if (findings.named)
            break;
        carried = size_t(textEnd - complete);
        std::memmove(buffer.data(), complete, carried);
        if (stream.avail_in == 0) {
            if (reinterpret_cast<const char *>(stream.next_in) == end) {
                findings.doubt = true;
                break;
            }
            giveInput();
        }
    }
    inflateEnd(&stream);
}

const char *Find(const char *from, const char *end, const char *word)
{
    const size_t length = std::strlen(word);
    while (end - from >= qint64(length)) {
        const void *first = std::memchr(from, word[0], size_t(end - from) - length + 1);
        if (!first)
            return nullptr;
        from = static_cast<const char *>(first);
        if (std::memcmp(from, word, length) == 0)
            return from;
        ++from;
    }
    return nullptr;
}

} // namespace

PdfInks PdfSpotInks(const QByteArray &pdf)
{
    const char *const begin = pdf.constData();
    const char *const end = begin + pdf.size();
    Findings findings;
    // Streams of a few bytes may inflate to much: a bomb leaves a doubt.
    qint64 budget = std::max<qint64>(64 * MB, 16 * qint64(pdf.size()));
    // Every byte is read as it is, stream data included: an object a reader finds by its offset
    // may lie anywhere. Each stream's data is also read inflated where it is compressed.
    const char *at = begin;
    while (at < end && !findings.named) {
        const char *keyword = Find(at, end, "stream");
        const char *afterKeyword = keyword ? keyword + 6 : end;
        ReadNames(at, afterKeyword, findings);
        at = afterKeyword;
        if (!keyword)
            break;
        // The word alone (not "endstream"), its data after the end of the line.
        const char *data = nullptr;
        if (end - afterKeyword >= 2 && std::memcmp(afterKeyword, "\r\n", 2) == 0)
            data = afterKeyword + 2;
        else if (afterKeyword < end && (*afterKeyword == '\n' || *afterKeyword == '\r'))
            data = afterKeyword + 1;
        if (!data || (keyword > begin && !IsDelimiter(keyword[-1])))
            continue;
        switch (BytesAfter(begin, keyword)) {
        case StreamBytes::Inflated:
            ReadInflatedNames(data, end, budget, findings);
            break;
        case StreamBytes::AsTheyAre:
            break;
        case StreamBytes::Doubtful:
            findings.doubt = true;
            break;
        }
    }
    return findings.named ? PdfInks::SpotNamed : findings.doubt ? PdfInks::Unknown : PdfInks::None;
}

} // namespace picture
