/*
 * Plays the Windows dialog manager in memory: dialogs and controls are plain data, calls from the
 * program change them and notify the front end, and user actions become WM_ messages to the
 * dialog's handler. RunDialog keeps each running dialog on a stack, and ordinary input reaches
 * only the top one, while no message box, file dialog or KeepDialogsAlive call is under way;
 * closing has looser rules. SetFrontEnd must come first, or RunDialog returns -1. The state lives
 * in globals without locks, so calls belong on one thread.
 */
#include "platform/dialog/model/model.h"

#include <string.h>

#include <algorithm>
#include <set>

#include "platform/dialog/drop.h"
#include "platform/dialog/listorder.h"
#include "platform/dialog/window.h"

namespace {

// Selection-change and double-click notifications, as Windows numbers them.
const unsigned kSelChange = 1;   // LBN_SELCHANGE, CBN_SELCHANGE
const unsigned kDoubleClick = 2; // LBN_DBLCLK
const int kIdOk = 1;
// Sent for Escape, and for a close that the handler leaves unhandled.
const int kIdCancel = 2;

FrontEnd *g_frontEnd = nullptr;
// Innermost dialog last. The pointers refer to locals of running RunDialog calls, so none may be
// kept after its call returns.
std::vector<ModelDialog *> g_openDialogs;
int g_messageBoxes = 0; // open message boxes
int g_fileDialogs = 0;  // open-file dialogs: modal too, so they block input the same way
std::set<const ModelFont *> g_fonts; // live fonts, so a stale handle reads as null
int g_unreleasedDrops = 0;
int g_busy = 0; // handlers inside KeepDialogsAlive

// Lives on the stack of UserDropFiles, and its address is the drop handle, so a handler must not
// keep the handle after it returns.
struct ModelDrop {
    std::vector<std::string> paths;
    bool released = false;
};

ModelDrop *DropFromHandle(DropHandle drop) {
    ModelDrop *d = reinterpret_cast<ModelDrop *>(drop);
    // A released handle reads as empty: the paths are gone on Windows too.
    return d && !d->released ? d : nullptr;
}

// `control` of `window` was changed by the program.
void Changed(Window window, ModelControl &control) {
    // The dialog can be dereferenced without a null check because callers have already found
    // `control` through the same window.
    if (g_frontEnd)
        g_frontEnd->ControlChanged(*DialogFromWindow(window), control);
}

ModelControl *FindAny(Window window, int id) {
    ModelDialog *d = DialogFromWindow(window);
    return d ? d->control(id) : nullptr;
}

// The control `id` of `window` when it is of `kind`; messages for another
// kind of control mean nothing to it.
ModelControl *Find(Window window, int id, ControlKind kind) {
    ModelControl *c = FindAny(window, id);
    return c && c->kind == kind ? c : nullptr;
}

bool HasItem(const ModelControl &c, int index) {
    return index >= 0 && index < static_cast<int>(c.items.size());
}

// Copies an item whole or not at all and returns its length, or -1. A buffer of 4 takes "abc" and
// returns 3; for "abcd" it is left holding an empty string.
int CopyItem(const ModelControl *c, int index, char *buffer, int size) {
    if (!buffer || size <= 0)
        return -1;
    buffer[0] = '\0';
    if (!c || !HasItem(*c, index))
        return -1;
    const std::string &item = c->items[index];
    if (item.size() + 1 > static_cast<size_t>(size))
        return -1;
    memcpy(buffer, item.c_str(), item.size() + 1);
    return static_cast<int>(item.size());
}

// The gate for ordinary input: `dialog` must be the innermost one, not yet ended, with nothing
// modal or busy above it.
bool TakesInput(const ModelDialog &dialog) {
    return !MessageBoxOpen() && g_fileDialogs == 0 && g_busy == 0 && !g_openDialogs.empty() &&
           g_openDialogs.back() == &dialog && !dialog.ended;
}

void SendCommand(ModelDialog &dialog, int id, unsigned code) {
    // The notification code goes in the high word and the id in the low one: code 2 for id 5 gives
    // 0x20005. The mask keeps a negative id from spilling into the code.
    uintptr_t wParam = (static_cast<uintptr_t>(code) << 16) | (static_cast<unsigned>(id) & 0xFFFF);
    dialog.handler(dialog.window(), WM_COMMAND, wParam, 0);
}

// The control `id` when the dialog takes input and the control is enabled.
ModelControl *Usable(ModelDialog &dialog, int id) {
    if (!TakesInput(dialog))
        return nullptr;
    ModelControl *c = dialog.control(id);
    return c && c->enabled ? c : nullptr;
}

} // namespace

// The first control wins when ids repeat. The pointer goes into `controls`, so adding or removing
// controls invalidates it.
ModelControl *ModelDialog::control(int id) {
    for (ModelControl &c : controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

const ModelControl *ModelDialog::control(int id) const {
    return const_cast<ModelDialog *>(this)->control(id);
}

void SetFrontEnd(FrontEnd *frontEnd) { g_frontEnd = frontEnd; }
FrontEnd *GetFrontEnd() { return g_frontEnd; }

// A window handle is simply the dialog's address. Nothing checks it against the open dialogs, so
// it must be null or belong to a dialog that still exists.
ModelDialog *DialogFromWindow(Window window) { return reinterpret_cast<ModelDialog *>(window); }

// The address is looked up before anyone dereferences it, so null or a handle no longer in the set
// gives null.
const ModelFont *FontFromHandle(FontHandle font) {
    const ModelFont *f = reinterpret_cast<const ModelFont *>(font);
    return g_fonts.count(f) ? f : nullptr;
}

int LiveFontCount() { return static_cast<int>(g_fonts.size()); }
int UnreleasedDropCount() { return g_unreleasedDrops; }

const std::vector<ModelDialog *> &OpenDialogs() { return g_openDialogs; }
bool MessageBoxOpen() { return g_messageBoxes > 0; }
bool DialogsBusy() { return g_busy > 0; }

// ---- window.h

intptr_t RunDialog(int templateId, Window owner, DialogProc handler) {
    // The dialog lives in this frame, and the call blocks until the front end's RunModal returns.
    // The result is what EndDialogWith stored.
    const DialogTemplate *tmpl = FindDialogTemplate(templateId);
    if (!tmpl || !handler || !g_frontEnd)
        return -1; // what DialogBoxParam gives when it cannot make the dialog
    ModelDialog dialog{tmpl, DialogFromWindow(owner), handler, {},
                       tmpl->caption ? tmpl->caption : ""};
    // The controls must be complete before WM_INITDIALOG, since the handler may look them up
    // there, and growing the vector later would move them.
    for (int i = 0; i < tmpl->controlCount; ++i) {
        const ControlTemplate &t = tmpl->controls[i];
        dialog.controls.push_back({&t, t.id, t.kind, t.text ? t.text : ""});
    }

    // Popped however the run ends, so the stack never holds a dead dialog.
    struct Open {
        ModelDialog *d;
        explicit Open(ModelDialog *dialog) : d(dialog) { g_openDialogs.push_back(d); }
        ~Open() { g_openDialogs.erase(std::find(g_openDialogs.begin(), g_openDialogs.end(), d)); }
    } open(&dialog);

    handler(dialog.window(), WM_INITDIALOG, 0, 0);
    // As on Windows, a dialog ended while it opens is never shown.
    if (!dialog.ended)
        g_frontEnd->RunModal(dialog);
    if (!dialog.ended)
        dialog.result = -1; // the front end broke its promise; do not hang or lie
    return dialog.result;
}

// Only marks the dialog; the handler runs on and RunDialog returns later. A second call replaces
// the result.
void EndDialogWith(Window window, intptr_t result) {
    if (ModelDialog *d = DialogFromWindow(window)) {
        d->ended = true;
        d->result = result;
    }
}

void SetDialogTitle(Window window, const char *text) {
    ModelDialog *d = DialogFromWindow(window);
    if (!d)
        return;
    d->title = text ? text : "";
    if (g_frontEnd)
        g_frontEnd->TitleChanged(*d);
}

void KeepDialogsAlive(Window window) {
    ModelDialog *d = DialogFromWindow(window);
    if (!d || !g_frontEnd)
        return;
    // While the front end works here, TakesInput refuses clicks, keys and drops, so the handler
    // isn't re-entered by them; UserCloseBox still gets through. A count lets such calls nest.
    ++g_busy;
    g_frontEnd->KeepAlive(*d);
    --g_busy;
}

void EnableControl(Window window, int controlId, int enabled) {
    if (ModelControl *c = FindAny(window, controlId)) {
        c->enabled = enabled != 0;
        Changed(window, *c);
    }
}

void ListAdd(Window window, int controlId, const char *text) {
    ModelControl *c = Find(window, controlId, CONTROL_LISTBOX);
    if (!c)
        return;
    std::string item = text ? text : "";
    // Relies on the items being sorted already; a text equal to an existing one goes after it.
    auto at = std::upper_bound(c->items.begin(), c->items.end(), item, ListSortsBefore);
    // The index is taken before the insert, which may invalidate `at`.
    int index = static_cast<int>(at - c->items.begin());
    c->items.insert(at, std::move(item));
    // The selected entry stays selected, wherever it moves.
    if (c->selected >= index)
        ++c->selected;
    Changed(window, *c);
}

int ListCount(Window window, int controlId) {
    ModelControl *c = Find(window, controlId, CONTROL_LISTBOX);
    return c ? static_cast<int>(c->items.size()) : 0;
}

int ListGetText(Window window, int controlId, int index, char *buffer, int size) {
    return CopyItem(Find(window, controlId, CONTROL_LISTBOX), index, buffer, size);
}

int ListSelected(Window window, int controlId) {
    ModelControl *c = Find(window, controlId, CONTROL_LISTBOX);
    return c ? c->selected : -1;
}

void ListDelete(Window window, int controlId, int index) {
    ModelControl *c = Find(window, controlId, CONTROL_LISTBOX);
    if (!c || !HasItem(*c, index))
        return;
    c->items.erase(c->items.begin() + index);
    // Deleting the selected entry leaves no selection. Deleting an earlier one shifts it: with 3
    // selected, deleting 1 leaves 2, the same entry.
    if (c->selected == index)
        c->selected = -1;
    else if (c->selected > index)
        --c->selected;
    Changed(window, *c);
}

void ComboInsert(Window window, int controlId, int index, const char *text) {
    ModelControl *c = Find(window, controlId, CONTROL_COMBOBOX);
    // Valid positions are 0 to `count`, and -1 appends. Unlike ListAdd, this keeps the caller's
    // order and doesn't sort.
    int count = c ? static_cast<int>(c->items.size()) : 0;
    if (!c || index < -1 || index > count)
        return;
    if (index == -1)
        index = count;
    c->items.insert(c->items.begin() + index, text ? text : "");
    if (c->selected >= index)
        ++c->selected;
    Changed(window, *c);
}

// -1 clears the selection. The handler gets no selection-change command, which comes only from
// UserSelectItem.
void ComboSelect(Window window, int controlId, int index) {
    ModelControl *c = Find(window, controlId, CONTROL_COMBOBOX);
    if (!c || (index != -1 && !HasItem(*c, index)))
        return;
    c->selected = index;
    Changed(window, *c);
}

int ComboSelected(Window window, int controlId) {
    ModelControl *c = Find(window, controlId, CONTROL_COMBOBOX);
    return c ? c->selected : -1;
}

int ComboGetText(Window window, int controlId, int index, char *buffer, int size) {
    return CopyItem(Find(window, controlId, CONTROL_COMBOBOX), index, buffer, size);
}

void CheckButton(Window window, int controlId) {
    if (ModelControl *c = Find(window, controlId, CONTROL_CHECKBOX)) {
        c->checked = true;
        Changed(window, *c);
    }
}

int IsButtonChecked(Window window, int controlId) {
    ModelControl *c = Find(window, controlId, CONTROL_CHECKBOX);
    return c && c->checked ? 1 : 0;
}

void SetControlText(Window window, int controlId, const char *text) {
    if (ModelControl *c = FindAny(window, controlId)) {
        c->text = text ? text : "";
        Changed(window, *c);
    }
}

void SetControlFont(Window window, int controlId, FontHandle font) {
    if (ModelControl *c = FindAny(window, controlId)) {
        // Only the handle is stored; the font still has to be released through ReleaseFont.
        c->font = font;
        Changed(window, *c);
    }
}

void ShowErrorBox(Window owner, const char *text) {
    if (!g_frontEnd)
        return;
    // Counted for as long as ShowMessage runs, so input to the dialogs below is refused until it
    // returns.
    ++g_messageBoxes;
    g_frontEnd->ShowMessage(DialogFromWindow(owner), text ? text : "", "Error");
    --g_messageBoxes;
}

// ---- drop.h

void AcceptDroppedFiles(Window window) {
    if (ModelDialog *d = DialogFromWindow(window))
        d->acceptsDrops = true;
}

unsigned DropCount(DropHandle drop) {
    ModelDrop *d = DropFromHandle(drop);
    return d ? static_cast<unsigned>(d->paths.size()) : 0;
}

void DropGetPath(DropHandle drop, unsigned index, char *buffer, unsigned size) {
    if (!buffer || size == 0)
        return;
    buffer[0] = '\0';
    ModelDrop *d = DropFromHandle(drop);
    if (!d || index >= d->paths.size())
        return;
    const std::string &path = d->paths[index];
    // The check for size 0 above keeps size - 1 from wrapping. The cut counts bytes and may split
    // a multibyte character: with size 4, "/a/b.txt" becomes "/a/".
    size_t n = std::min<size_t>(path.size(), size - 1);
    memcpy(buffer, path.data(), n);
    buffer[n] = '\0';
}

void DropRelease(DropHandle drop) {
    // Freed by UserDropFiles once the handler returns; until then a use
    // after release reads as an empty drop instead of freed memory.
    if (ModelDrop *d = DropFromHandle(drop))
        d->released = true;
}

// ---- openfile.h

int RunOpenFileDialog(const OpenFileQuestion *question) {
    if (!question || !g_frontEnd)
        return 0;
    ++g_fileDialogs;
    int answer = g_frontEnd->OpenFile(*question);
    --g_fileDialogs;
    return answer;
}

// ---- font.h

FontHandle CreateDisplayFont(const FontRequest *request) {
    if (!request)
        return nullptr;
    // The font stays registered in `g_fonts` until ReleaseFont deletes it, and LiveFontCount
    // counts it until then.
    ModelFont *font = new ModelFont{*request, request->face ? request->face : ""};
    font->request.face = font->face.c_str(); // never the caller's buffer
    g_fonts.insert(font);
    return reinterpret_cast<FontHandle>(font);
}

void ReleaseFont(FontHandle font) {
    const ModelFont *f = FontFromHandle(font);
    if (!f)
        return;
    g_fonts.erase(f);
    delete f;
}

// ---- user actions

bool UserClick(ModelDialog &dialog, int controlId) {
    // The result tells whether a command was sent, not what the handler did with it.
    ModelControl *c = Usable(dialog, controlId);
    if (!c)
        return false;
    if (c->kind == CONTROL_CHECKBOX)
        c->checked = !c->checked;
    else if (c->kind != CONTROL_PUSHBUTTON && c->kind != CONTROL_DEFPUSHBUTTON)
        return false;                  // nothing else here sends a command when clicked
    SendCommand(dialog, controlId, 0); // BN_CLICKED
    return true;
}

bool UserSelectItem(ModelDialog &dialog, int controlId, int index) {
    ModelControl *c = Usable(dialog, controlId);
    if (!c || (c->kind != CONTROL_LISTBOX && c->kind != CONTROL_COMBOBOX) || !HasItem(*c, index))
        return false;
    // Set first so that the handler sees the new selection. Choosing the entry already selected
    // sends the command again.
    c->selected = index;
    SendCommand(dialog, controlId, kSelChange);
    return true;
}

bool UserDoubleClickItem(ModelDialog &dialog, int controlId, int index) {
    ModelControl *c = Usable(dialog, controlId);
    if (!c || c->kind != CONTROL_LISTBOX || !HasItem(*c, index))
        return false;
    c->selected = index;
    SendCommand(dialog, controlId, kDoubleClick);
    return true;
}

bool UserPressEnter(ModelDialog &dialog) {
    if (!TakesInput(dialog))
        return false;
    // The first default button decides: enabled, it gets the command; disabled, nothing is sent.
    // Without one, command 1 goes out even if no control has that id.
    for (ModelControl &c : dialog.controls) {
        if (c.kind != CONTROL_DEFPUSHBUTTON)
            continue;
        if (!c.enabled)
            return false; // Windows only beeps
        SendCommand(dialog, c.id, 0);
        return true;
    }
    SendCommand(dialog, kIdOk, 0);
    return true;
}

bool UserPressEscape(ModelDialog &dialog) {
    if (!TakesInput(dialog))
        return false;
    // Sent without looking for a control 2, so a disabled or absent cancel button doesn't stop it.
    SendCommand(dialog, kIdCancel, 0);
    return true;
}

namespace {

// Accepts a dialog at any depth of the stack, not just the innermost.
bool IsOpen(const ModelDialog &dialog) {
    return !dialog.ended &&
           std::find(g_openDialogs.begin(), g_openDialogs.end(), &dialog) != g_openDialogs.end();
}

// What the Windows dialog manager does with WM_CLOSE: the handler's, or
// else command 2.
void SendClose(ModelDialog &dialog) {
    if (!dialog.handler(dialog.window(), WM_CLOSE, 0, 0))
        SendCommand(dialog, kIdCancel, 0);
}

} // namespace

bool UserCloseBox(ModelDialog &dialog) {
    // The conditions of TakesInput with the busy one reversed: the innermost dialog can be closed
    // while its handler is inside KeepDialogsAlive. IsOpen below covers `ended`.
    bool busyHere = g_busy > 0 && !MessageBoxOpen() && g_fileDialogs == 0 &&
                    !g_openDialogs.empty() && g_openDialogs.back() == &dialog;
    if (!IsOpen(dialog) || !(TakesInput(dialog) || busyHere))
        return false;
    SendClose(dialog);
    return true;
}

// Skips the input gate, so the close also reaches a dialog beneath another one or under a message
// box. Its handler may therefore be entered while an earlier call to it is still running.
bool SystemCloseRequest(ModelDialog &dialog) {
    if (!IsOpen(dialog))
        return false;
    SendClose(dialog);
    return true;
}

bool UserDropFiles(ModelDialog &dialog, const std::vector<std::string> &paths) {
    if (!TakesInput(dialog) || !dialog.acceptsDrops)
        return false;
    // Gone once the handler returns, whether it released the drop or not.
    ModelDrop drop{paths};
    dialog.handler(dialog.window(), WM_DROPFILES, reinterpret_cast<uintptr_t>(&drop), 0);
    // A handler that never called DropRelease is counted for UnreleasedDropCount; the paths are
    // freed either way.
    if (!drop.released)
        ++g_unreleasedDrops;
    return true;
}
