// The start-up sequence that runs once the main window is up (database,
// login, keyring vault, engine check, first-key offer, key cache) and the shut-down that
// puts the keyrings back into the database. No widgets: the user is reached
// only through StartupUi, so tests drive it with scripted answers.
#pragma once

#include <functional>
#include <string>

class CKeyStore;
class CKeyStoreDb;
class KeyCaches;
class KeyGenUi;
class LoginUi;
class Prompter;

class StartupUi {
public:
    virtual ~StartupUi() = default;
    // The start window's status line, repainted at once (UTF-8).
    virtual void ShowStatus(const std::string& text) = 0;
    // Shows the start window in front and painted, or hides it.
    virtual void ShowStartWindow(bool visible) = 0;
    // Keeps the windows alive for the milliseconds given.
    virtual void Pump(int milliseconds) = 0;
    // The key cache build's progress; maximum is never 0.
    virtual void KeyCacheProgress(int current, int maximum) = 0;
    // The factor and login dialogs.
    virtual LoginUi& Login() = 0;
    // Message boxes.
    virtual Prompter& Boxes() = 0;
    // The first-key offer's dialogs.
    virtual KeyGenUi& KeyGen() = 0;
};

class CStartupSequence {
public:
    // database_name: the file name stem of the settings database in the
    // application folder ("Tessfold" unless DBName says otherwise).
    CStartupSequence(StartupUi& ui, CKeyStoreDb& db, CKeyStore& keys, KeyCaches& caches,
                     std::string database_name);
    ~CStartupSequence();
    CStartupSequence(const CStartupSequence&) = delete;
    CStartupSequence& operator=(const CStartupSequence&) = delete;

    // True when the application is ready; false when it must end (every
    // failure has been told, a cancel ends silently).
    bool Run();

    // This run opened the database.
    bool DatabaseOpened() const { return database_opened_; }
    // The password of the archives made after signings, moved out of the
    // configuration file as soon as the database opened; this one call
    // hands it over.
    std::string TakeSignaturePassword();
    // This run's start-up restored the keyrings: from then on a shut-down
    // seals and stores them.
    bool KeyringsRestored() const { return keyrings_restored_; }

private:
    bool Fail(const std::string& text);
    bool OpenDatabase();
    void RestoreKeyrings();
    bool CheckEngine();
    // The keyrings are missing: the tip, then the generation dialogs. False
    // when the user cancelled a generation he asked for.
    bool OfferFirstKey();
    void BuildKeyCache();

    StartupUi& ui_;
    CKeyStoreDb& db_;
    CKeyStore& keys_;
    KeyCaches& caches_;
    std::string database_name_;
    bool database_opened_ = false;
    std::string zip_password_;
    bool keyrings_restored_ = false;
};

// The shut-down's part after the windows: cancels every open question,
// lets go of the keys the store links to and of the key caches, then, only
// when the start-up restored the keyrings, seals and destroys
// the working keyrings and stores the vault files into the database, and
// closes the database. What could not be sealed or stored stays on disk
// for the next start; tell gets the text that says so (the prompter is
// cancelled by then).
void ShutdownKeyrings(Prompter& prompter, CKeyStoreDb& db, CKeyStore& keys, KeyCaches& caches,
                      bool keyrings_restored, const std::function<void(const std::string&)>& tell);
