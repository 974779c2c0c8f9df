#include "processing/turnorder.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/system/environment.h"
#include "platform/system/fspath.h"
#include "platform/system/ownnames.h"
#include "processing/writeback.h"

namespace {

// A key that two names the file system takes for one always share (and
// few others do): where case counts, the name itself; elsewhere its ASCII
// letters folded, the characters of scripts without case as they are, and
// every other character as one mark, with i and s, which a dotless i or a
// long s may fold to.
std::string NameKey(const std::string &name) {
    if (!FileNamesIgnoreCase())
        return name;
    std::string key;
    std::filesystem::path wide = ToFilesystemPath(name);
    for (auto unit : wide.native()) {
        uint32_t u = static_cast<std::make_unsigned_t<decltype(unit)>>(unit);
        bool caseless = (u >= 0x3000 && u <= 0x30FF) || (u >= 0x3400 && u <= 0x9FFF) ||
                        (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF) ||
                        (u >= 0xFF61 && u <= 0xFF9F);
        if (u >= 'A' && u <= 'Z')
            u += 'a' - 'A';
        if (u == 'i' || u == 's' || (u >= 0x80 && !caseless))
            u = 0x80;
        key += static_cast<char>(u >> 8 & 0xFF);
        key += static_cast<char>(u & 0xFF);
    }
    return key;
}

// Sets of turns, joined.
class TurnSets {
public:
    explicit TurnSets(size_t count) : parent_(count) {
        for (size_t i = 0; i < count; ++i)
            parent_[i] = i;
    }
    size_t Find(size_t i) {
        while (parent_[i] != i) {
            parent_[i] = parent_[parent_[i]]; // halves the way for the next look
            i = parent_[i];
        }
        return i;
    }
    void Join(size_t a, size_t b) {
        a = Find(a);
        b = Find(b);
        if (a != b)
            parent_[std::max(a, b)] = std::min(a, b);
    }

private:
    std::vector<size_t> parent_;
};

} // namespace

TurnOrder OrderTurns(const RunRequest &request, bool parallel) {
    size_t count = request.paths.size();
    const FileOps *files = request.files;
    TurnOrder order;
    order.earlier.assign(count, SIZE_MAX);
    std::map<std::pair<uint64_t, uint64_t>, size_t> byIdentity;
    std::map<std::string_view, size_t> byName; // the request's own paths, not copies
    TurnSets sets(parallel ? count : 0);
    // The files yet to be made, by the names their opens will give them:
    // one entry for each, however often it is listed.
    std::map<std::string, std::vector<std::pair<size_t, std::string>>> missing;
    auto findMissing = [&](const std::string &name) -> size_t {
        auto at = missing.find(NameKey(name));
        if (at != missing.end())
            for (const auto &[j, real] : at->second)
                if (SameFileName(real, name))
                    return j;
        return SIZE_MAX;
    };
    // The entries named as ours, with NAME (our suffixes end the name, so
    // its folder comes along).
    std::vector<std::pair<size_t, std::string>> ours;
    char real[kTempPathBuffer];
    for (size_t i = 0; i < count; ++i) {
        const std::string &path = request.paths[i];
        size_t &earlier = order.earlier[i];
        FileStamp stamp;
        bool exists = files->stampPath(path.c_str(), &stamp);
        if (exists) {
            auto [at, fresh] = byIdentity.try_emplace({stamp.device, stamp.inode}, i);
            if (!fresh) {
                earlier = at->second;
                at->second = i;
            }
        }
        auto [at, fresh] = byName.try_emplace(path, i);
        if (!fresh) {
            earlier = std::max(earlier == SIZE_MAX ? 0 : earlier, at->second);
            at->second = i;
        }
        if (!parallel)
            continue;
        if (earlier != SIZE_MAX)
            sets.Join(i, earlier);
        std::string name = path;
        if (!exists) {
            if (!files->realName(path.c_str(), real, sizeof real))
                continue; // never reached, never made
            name = real;
            size_t same = findMissing(name);
            if (same != SIZE_MAX)
                sets.Join(i, same);
            else
                missing[NameKey(name)].push_back({i, name});
        }
        OwnName own = ClassifyOwnName(name);
        if (own.kind == OwnKind::Backup || own.kind == OwnKind::Journal ||
            own.kind == OwnKind::Working)
            ours.push_back({i, own.of});
    }
    if (!parallel)
        return order;
    for (const auto &[i, of] : ours) {
        FileStamp stamp;
        if (files->stampPath(of.c_str(), &stamp)) {
            auto at = byIdentity.find({stamp.device, stamp.inode});
            if (at != byIdentity.end())
                sets.Join(i, at->second);
        } else if (files->realName(of.c_str(), real, sizeof real)) {
            size_t same = findMissing(real);
            if (same != SIZE_MAX)
                sets.Join(i, same);
        }
    }
    order.after.assign(count, SIZE_MAX);
    std::vector<size_t> last(count, SIZE_MAX); // by set
    for (size_t i = 0; i < count; ++i) {
        size_t set = sets.Find(i);
        order.after[i] = last[set];
        last[set] = i;
    }
    return order;
}

