// A user at the keyboard and mouse for the Qt front end's tests: steps
// queued against the modal widgets as they come up. Each step waits until
// its widget is the active modal widget, and until no earlier step is still
// busy in that widget, then acts; an action that opens a nested dialog
// blocks there, and the next steps run inside it. A watchdog fails a
// script that stalls and closes every modal widget, so a broken test ends.
#pragma once
#include <QApplication>
#include <QDialog>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/dialog/model/model.h"
#include "platform/frontend/qt/qt_frontend.h"
#include "platform/dialog/window.h"

class Script {
public:
    using Ready = std::function<bool(QWidget *)>;
    using Action = std::function<void(QWidget *)>;

    explicit Script(int watchdogMs = 20000) : watchdogMs_(watchdogMs) {}

    void Then(const std::string &name, Ready ready, Action act) {
        steps_.push_back({name, std::move(ready), std::move(act)});
    }
    // A step in the dialog of template `templateId`.
    void InDialog(int templateId, const std::string &name, Action act) {
        Then(
            name,
            [templateId](QWidget *w) {
                ModelDialog *d = QtFrontEnd::ModelOf(w);
                return d && d->tmpl->id == templateId;
            },
            std::move(act));
    }
    // A step in a widget of type T (a message box, the file dialog).
    template <typename T> void InWidget(const std::string &name, Action act) {
        Then(
            name, [](QWidget *w) { return dynamic_cast<T *>(w) != nullptr; }, std::move(act));
    }

    void Start() {
        QTimer::singleShot(0, &context_, [this] { Poll(); });
        QTimer::singleShot(watchdogMs_, &context_, [this] { Stall(); });
    }

    // Every step has run to its end.
    bool Finished() const { return next_ == steps_.size() && busy_.empty(); }
    std::string Pending() const {
        if (next_ < steps_.size())
            return "step '" + steps_[next_].name + "'";
        return busy_.empty() ? "" : "the end of step '" + steps_[next_ - 1].name + "'";
    }
    std::vector<std::string> failures;

private:
    struct Step {
        std::string name;
        Ready ready;
        Action act;
    };

    void Poll() {
        if (stalled_ || next_ == steps_.size())
            return;
        // Scheduled first, so that polling goes on inside a nested dialog.
        QTimer::singleShot(10, &context_, [this] { Poll(); });
        QWidget *w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || std::find(busy_.begin(), busy_.end(), w) != busy_.end() ||
            !steps_[next_].ready(w))
            return;
        // A copy: the action may add steps, which can move the vector.
        Action act = steps_[next_++].act;
        busy_.push_back(w);
        act(w);
        busy_.pop_back();
    }

    void Stall() {
        if (Finished())
            return;
        stalled_ = true;
        failures.push_back("stalled before " + Pending());
        Unwind();
    }

    // Closes the modal widgets one by one, innermost first.
    void Unwind() {
        QWidget *w = QApplication::activeModalWidget();
        if (!w)
            return;
        QTimer::singleShot(50, &context_, [this] { Unwind(); });
        if (ModelDialog *d = QtFrontEnd::ModelOf(w)) {
            if (!UserPressEscape(*d))
                EndDialogWith(d->window(), -1);
            QtFrontEnd::Refresh();
        } else if (auto *dialog = qobject_cast<QDialog *>(w)) {
            dialog->reject();
        } else {
            w->close();
        }
    }

    int watchdogMs_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    std::vector<QWidget *> busy_;
    bool stalled_ = false;
    QObject context_; // its timers die with the script
};
