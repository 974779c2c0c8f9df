#include "processing/recording.h"

void RecordingSink::PassOn(RunSink &sink, size_t index, const std::string &path) const {
    for (const Event &event : events) {
        switch (event.kind) {
        case Event::START:
            sink.OnFileStart(index, path);
            break;
        case Event::ERROR:
            sink.OnError(index, path, event.error, event.after);
            break;
        case Event::LINE:
            sink.OnFileLine(index, path, event.count);
            break;
        case Event::RECOVERED:
            sink.OnRecovered(index, path);
            break;
        case Event::BACKUP:
            sink.OnBackupMade(index, path, event.text);
            break;
        case Event::WRITTEN:
            sink.OnWritten(index, path);
            break;
        case Event::CHANGE:
            sink.OnChange(index, path, event.text, event.after);
            break;
        }
    }
}

