#pragma once

#include <QRegularExpressionValidator>

// The phone field's check: digits only, at most eleven, acceptable at exactly eleven. A number
// pasted or dropped in a form people copy ("138 0013 8000", "+86 138-0013-8000") is turned into its
// digits on the way in (see PhoneNumber::fromPasted), whichever way it arrives: QLineEdit hands every
// edit, typed, pasted or dropped, to validate() as the whole text it would have.
class PhoneValidator : public QRegularExpressionValidator
{
    Q_OBJECT

public:
    explicit PhoneValidator(QObject *parent = nullptr);

    State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;
};
