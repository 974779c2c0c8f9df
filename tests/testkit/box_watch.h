// Watches a run's swaps and name flushes through the fault layer, so that a
// test can hold an error box open until chosen files are written, and then
// see which files were put in place while the box was open.
#pragma once
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/testkit/faults.h"

class BoxWatch {
public:
    // `paths`: the files whose names going to the disk are watched for.
    explicit BoxWatch(std::vector<std::string> paths) : paths_(std::move(paths)) {}

    // For FileFaults::before.
    void Seen(FileCall call, const std::string &what) {
        std::lock_guard<std::mutex> hold(lock_);
        if ((call == CALL_EXCHANGE || call == CALL_MOVE_NAME) && boxOpen_)
            swapped_.push_back(what);
        if (call == CALL_FLUSH_TOGETHER) {
            for (const std::string &path : paths_)
                if (what.find("name " + path + "\n") != std::string::npos)
                    named_.insert(path);
            changed_.notify_all();
        }
    }

    // The box: open until each of `files` has its name on the disk (after
    // its swap). The files are not looked at meanwhile, as the run may be
    // swapping them, which Windows would refuse.
    void HoldUntilNamed(const std::vector<std::string> &files) {
        std::unique_lock<std::mutex> hold(lock_);
        boxOpen_ = true;
        changed_.wait(hold, [&] {
            for (const std::string &file : files)
                if (!named_.count(file))
                    return false;
            return true;
        });
        boxOpen_ = false;
    }

    // The files swapped while the box was open.
    std::vector<std::string> SwappedDuringBox() {
        std::lock_guard<std::mutex> hold(lock_);
        return swapped_;
    }

private:
    std::vector<std::string> paths_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool boxOpen_ = false;
    std::set<std::string> named_;
    std::vector<std::string> swapped_;
};
