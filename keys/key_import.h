// Key import from key files (1126) and from the clipboard (1119 and
// "粘帖密钥"): the engine takes the keys on its standard input; decrypted
// key files stay in memory. The keyrings are kept aside during each engine
// run and put back when it broke off.
#pragma once

#include <string>

class KeyImportUi;
class KeyPageHost;
class KeyPageLogic;
class Prompter;

class CKeyImport {
public:
    // idle_limit_seconds: an engine silent for that long is ended.
    CKeyImport(KeyPageLogic& page, Prompter& prompter, KeyPageHost& host, KeyImportUi& ui,
               int idle_limit_seconds = 60);

    // 1126.
    void ImportFiles();
    // 1119: true when keys were imported (the list was reloaded).
    bool ImportClipboard();

private:
    struct Outcome {
        bool broken = false;    // the run broke off; the keyrings are as before
        bool imported = false;  // keys were imported or already there
        std::string message;    // the runner's result text
    };
    // One engine run over input, the keyrings kept aside, progress shown
    // and the window kept alive. name: the source shown in messages.
    Outcome Import(const std::string& input, const std::string& name);
    // False when the import stops: a file that cannot be read or opened.
    bool ImportFile(const std::string& path, bool encrypted);
    // The host's pump; false (and quitting_ set) once the application is
    // ending.
    bool Pump(int ms);
    void Tell(const std::string& text);

    KeyPageLogic& page_;
    Prompter& prompter_;
    KeyPageHost& host_;
    KeyImportUi& ui_;
    int idle_limit_;
    bool quitting_ = false;
};
