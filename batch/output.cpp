#include "batch/output.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "platform/system/console.h"
#include "platform/system/fspath.h"

namespace {

// ---- the progress line

struct Progress {
    bool enabled = false;
    long long start = 0; // milliseconds
    long long shown = 0;
    size_t total = 0;
    size_t width = 0; // bytes of the line now on the screen
};

Progress g_progress;

const size_t kProgressPath = 60; // bytes of the path shown, from its end

void ClearProgress() {
    if (!g_progress.width)
        return;
    fprintf(stderr, "\r%*s\r", static_cast<int>(g_progress.width), "");
    fflush(stderr);
    g_progress.width = 0;
}

} // namespace

std::string Replaced(const std::string &text, const std::string &from, const char *to) {
    std::string out;
    out.reserve(text.size() + 2);
    size_t done = 0;
    for (size_t at; (at = text.find(from, done)) != std::string::npos; done = at + from.size())
        out.append(text, done, at - done).append(to);
    return out.append(text, done, std::string::npos);
}

std::string ShownPath(const std::string &path) {
    bool plain = std::none_of(path.begin(), path.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    if (plain)
        return path;
    std::string shown = "$'";
    for (char c : path) {
        unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\n':
            shown += "\\n";
            break;
        case '\t':
            shown += "\\t";
            break;
        case '\r':
            shown += "\\r";
            break;
        case '\\':
            shown += "\\\\";
            break;
        case '\'':
            shown += "\\'";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                char hex[8];
                snprintf(hex, sizeof hex, "\\x%02X", byte);
                shown += hex;
            } else {
                shown += c;
            }
        }
    }
    return shown + "'";
}

void WriteText(FILE *stream, const std::string &text) {
    std::string out = Replaced(text, "\n", kLineEnd);
    fwrite(out.data(), 1, out.size(), stream);
}

void Say(const std::string &message) {
    ClearProgress();
    WriteText(stderr, "sivrane-batch: " + message + "\n");
    fflush(stderr);
}

int UsageError(const std::string &message) {
    Say(message);
    return EXIT_USAGE;
}

void WriteLogPiece(FILE *stream, const std::string &piece) {
    std::string out = Replaced(piece, "\r\n", kLineEnd);
    ClearProgress();
    fwrite(out.data(), 1, out.size(), stream);
    fflush(stream);
}

bool IsTerminal(FILE *stream) { return StreamIsTerminal(stream); }

void StartProgress(size_t total) {
    g_progress = Progress();
    g_progress.enabled = IsTerminal(stderr);
    g_progress.start = MonotonicMilliseconds();
    g_progress.total = total;
}

void ShowProgress(size_t index, const std::string &path) {
    if (!g_progress.enabled)
        return;
    long long now = MonotonicMilliseconds();
    if (now - g_progress.start < 1000 || (g_progress.width && now - g_progress.shown < 100))
        return;
    g_progress.shown = now;
    // Only the tail of a long path, so that the line never wraps; the cut
    // skips the rest of a character cut in two.
    std::string shown = ShownPath(path);
    if (shown.size() > kProgressPath) {
        size_t from = shown.size() - kProgressPath;
        while (from < shown.size() && static_cast<unsigned char>(shown[from]) >= 0x80)
            ++from;
        shown = "..." + shown.substr(from);
    }
    char counter[64];
    snprintf(counter, sizeof counter, "[%zu/%zu] ", index + 1, g_progress.total);
    std::string line = counter + shown;
    size_t width = line.size();
    if (width < g_progress.width)
        line.append(g_progress.width - width, ' ');
    fprintf(stderr, "\r%s", line.c_str());
    fflush(stderr);
    g_progress.width = std::max(width, g_progress.width);
}

void EndProgress() {
    g_progress.enabled = false;
    ClearProgress();
}

bool JsonString(const std::string &text, std::string *json) {
    std::string utf8;
    if (!SystemToUtf8(text, &utf8))
        return false;
    json->assign("\"");
    for (char c : utf8) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            *json += '\\';
            *json += c;
        } else if (c == '\n') {
            *json += "\\n";
        } else if (c == '\r') {
            *json += "\\r";
        } else if (c == '\t') {
            *json += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", byte);
            *json += escape;
        } else {
            *json += c;
        }
    }
    *json += '"';
    return true;
}

std::string Base64(const std::string &bytes) {
    static const char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                     static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string JsonPathField(const char *key, const std::string &path) {
    std::string json;
    if (JsonString(path, &json))
        return "\"" + std::string(key) + "\":" + json;
    return "\"" + std::string(key) + "_base64\":\"" + Base64(path) + "\"";
}
