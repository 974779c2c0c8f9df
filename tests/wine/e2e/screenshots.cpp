// Takes the screenshots of the Windows program: the main window with a few
// files listed, the log window after a run, and the About box, each saved
// as a BMP file in the folder given as the first argument. Run it through
// screenshots.sh, which sets up Wine for it and turns the files into PNG.
#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "resources/templates.h"
#include "tests/testkit/tempdir.h" // WriteBytes
#include "tests/wine/e2e/driver.h"

namespace {

const char *const kPage =
    "<html>\r\n<!-- draft: check the dates -->\r\n<p>Sivrane</p>\r\n</html>\r\n";

std::string OwnFolder() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string own(path, length);
    return own.substr(0, own.rfind('\\'));
}

int Fail(const char *what) {
    fprintf(stderr, "screenshots: %s\n", what);
    return 1;
}

// Lets the window finish painting, then saves it.
bool Shoot(HWND window, const std::string &path) {
    Sleep(700);
    if (!SaveWindowImage(window, path))
        return false;
    printf("%s\n", path.c_str());
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2)
        return Fail("usage: sivrane_screenshots OUTPUT_FOLDER");
    std::string out = argv[1];

    // The program with the example settings, and a small web site to clean,
    // at short paths on drive C: of the screenshots' own Wine prefix.
    const std::string program = "C:\\Sivrane", site = "C:\\www\\サイト";
    for (const std::string &folder : {program, std::string("C:\\www"), site})
        CreateDirectoryA(folder.c_str(), nullptr);
    std::string exe = program + "\\Sivrane.exe";
    if (!CopyFileA((OwnFolder() + "\\Sivrane.exe").c_str(), exe.c_str(), FALSE) ||
        !CopyFileA((OwnFolder() + "\\Sivrane.ini").c_str(), (program + "\\Sivrane.ini").c_str(),
                   FALSE))
        return Fail("Sivrane.exe and Sivrane.ini are built next to this program");
    std::vector<std::string> files;
    for (const char *name : {"index.html", "お知らせ.html", "会社概要.html", "contact.html"}) {
        files.push_back(site + "\\" + name);
        WriteBytes(files.back(), kPage);
    }
    files.push_back(site + "\\plain.html");
    WriteBytes(files.back(), "<html><p>no comment</p></html>\r\n");

    SivraneProcess app;
    if (!app.Start(exe, files, program))
        return Fail("no main window");
    HWND main = app.main();
    SendW(GetDlgItem(main, IDC_FILELIST), LB_SETCURSEL, 1, 0);
    if (!Shoot(main, out + "\\windows-main.bmp"))
        return Fail("cannot save the main window");

    if (!ClickLater(main, IDC_START))
        return Fail("Start is disabled");
    HWND log = nullptr;
    std::vector<ErrorBox> boxes = app.CloseErrorBoxesUntil("処理ファイル", &log);
    if (!log || !boxes.empty())
        return Fail("the run did not end in its log window alone");
    if (!Shoot(log, out + "\\windows-log.bmp"))
        return Fail("cannot save the log window");
    ClickLater(log, IDC_QUIT);
    WaitUntilGone(log);

    if (!ClickLater(main, IDC_ABOUT))
        return Fail("About is disabled");
    HWND about = app.WaitForWindow("Sivrane情報");
    if (!about || !Shoot(about, out + "\\windows-about.bmp"))
        return Fail("cannot save the About box");
    ClickLater(about, IDC_QUIT);
    WaitUntilGone(about);

    ClickLater(main, IDC_QUIT);
    DWORD exitCode = 1;
    if (!app.WaitForExit(&exitCode) || exitCode != 0)
        return Fail("Sivrane.exe did not end with 0");
    return 0;
}
