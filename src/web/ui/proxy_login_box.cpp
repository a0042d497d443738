// The proxy login box: a modal dialog with the proxy's name, a user field
// and a masked password field. The password is never logged or kept here.
#include "web/ui/proxy_login_box.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

// Runs a modal Qt dialog on the caller's stack and blocks until it is answered. The user field
// starts with the caller's *user and the password field starts blank. Both strings are written
// only after OK, so a cancel leaves them as they were. Both pointers must be non-null.
bool AskProxyLogin(const std::string& proxy, std::string* user, std::string* password) {
    QDialog box;
    box.setObjectName(QStringLiteral("proxy_login_box"));
    box.setWindowTitle(QStringLiteral("Proxy Login"));
    // The layout belongs to the box and hands it the widgets added without a parent, so all go
    // when the box does.
    auto* layout = new QFormLayout(&box);
    layout->addRow(new QLabel(QStringLiteral("The proxy server %1 requires a user name and password.")
                                  .arg(QString::fromStdString(proxy))));
    auto* user_field = new QLineEdit(QString::fromStdString(*user), &box);
    user_field->setObjectName(QStringLiteral("user"));
    auto* password_field = new QLineEdit(&box);
    password_field->setObjectName(QStringLiteral("password"));
    password_field->setEchoMode(QLineEdit::Password);
    layout->addRow(QStringLiteral("User name:"), user_field);
    layout->addRow(QStringLiteral("Password:"), password_field);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &box);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    layout->addRow(buttons);
    // Closing the window or pressing Escape counts as a rejection too.
    if (box.exec() != QDialog::Accepted) return false;
    *user = user_field->text().toStdString();
    *password = password_field->text().toStdString();
    return true;
}
