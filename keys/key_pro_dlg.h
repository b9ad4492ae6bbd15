// CKeyProDlg (195): a key's facts, fingerprint and owner trust, with the
// owner-trust and passphrase changes of CKeyProperties; and the windows of
// the key properties as the key page shows them.
#pragma once

#include <QDialog>
#include <QPointer>

#include "key_properties.h"

class QComboBox;
class QLineEdit;

class CKeyProDlg : public QDialog {
public:
    // properties must outlive the dialog.
    explicit CKeyProDlg(CKeyProperties& properties, QWidget* parent = nullptr);

private:
    void OnChangeTrust();

    CKeyProperties& properties_;
    QLineEdit* trust_;
    QComboBox* choices_;
};

class QtKeyPropertiesUi : public KeyPropertiesUi {
public:
    explicit QtKeyPropertiesUi(QWidget* parent) : parent_(parent) {}
    void ShowProperties(CKeyProperties& properties) override;
    bool AskPassphrases(std::string& current, std::string& next) override;

private:
    QPointer<QWidget> parent_;
};
