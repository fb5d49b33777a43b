#pragma once
// How a service input box shows the outcome of its check. Window thread.
#include "service/inputs.h"

#include <QLineEdit>
#include <QString>

namespace servicegui {

inline const QString redBoxStyle = QStringLiteral("QLineEdit { color: red; border: 1px solid red; }");

inline void applyFeedback(QLineEdit* box, const service::BoxFeedback& f)
{
    if (f.text)
        box->setText(QString::fromStdU16String(*f.text));
    switch (f.colour) {
    case service::BoxColour::Red: box->setStyleSheet(redBoxStyle); break;
    case service::BoxColour::Black: box->setStyleSheet(QString()); break;
    case service::BoxColour::Unchanged: break;
    }
}

} // namespace servicegui
