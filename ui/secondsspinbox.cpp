/*
 * A spin box for seconds that does its own reading and writing of the text instead of leaving it
 * to the locale. Validation while typing and the conversion to a value both go through
 * readSeconds(), so they agree on what a number is.
 */
#include "secondsspinbox.h"

#include <QLocale>

#include <optional>

namespace gleanwell {

SecondsSpinBox::SecondsSpinBox(QWidget *parent) : QDoubleSpinBox(parent)
{
    setGroupSeparatorShown(false);
}

// Works on a copy of the text: " 1,5 s " with the suffix " s" becomes "1,5", then "1.5", and gives
// 1.5. A sign, an exponent or an inner blank gives no number.
std::optional<double> SecondsSpinBox::readSeconds(QString text, const QString &suffix)
{
    text = text.trimmed();
    const QString trimmedSuffix = suffix.trimmed();
    if (!trimmedSuffix.isEmpty() && text.endsWith(trimmedSuffix))
        text.chop(trimmedSuffix.size());
    text = text.trimmed();
    // Digits with at most one decimal mark of either kind.
    int marks = 0;
    int digits = 0;
    for (const QChar c : std::as_const(text)) {
        if (c == u'.' || c == u',')
            ++marks;
        else if (c >= u'0' && c <= u'9')
            ++digits;
        else
            return std::nullopt;
    }
    if (marks > 1 || digits == 0)
        return std::nullopt;
    text.replace(u',', u'.');
    bool ok = false;
    const double value = QLocale::c().toDouble(text, &ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

QValidator::State SecondsSpinBox::validate(QString &input, int &) const
{
    QString text = input.trimmed();
    const QString trimmedSuffix = suffix().trimmed();
    if (!trimmedSuffix.isEmpty() && text.endsWith(trimmedSuffix))
        text.chop(trimmedSuffix.size());
    text = text.trimmed();
    // An emptied field or a lone mark may be the start of a number, as in ",5".
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String(","))
        return QValidator::Intermediate;
    const std::optional<double> value = readSeconds(text, QString());
    if (!value)
        return QValidator::Invalid;
    if (*value > maximum())
        return QValidator::Invalid;
    // More decimals than the box keeps: typed on, but not a value yet.
    const qsizetype mark = qMax(text.indexOf(u'.'), text.indexOf(u','));
    if (mark >= 0 && text.size() - mark - 1 > decimals())
        return QValidator::Invalid;
    return *value < minimum() ? QValidator::Intermediate : QValidator::Acceptable;
}

double SecondsSpinBox::valueFromText(const QString &text) const
{
    // Text that cannot be read leaves the value as it was.
    return readSeconds(text, suffix()).value_or(value());
}

QString SecondsSpinBox::textFromValue(double value) const
{
    // Grouping has to go: readSeconds() would refuse "1,234.5" for its two marks.
    QLocale shown = locale();
    shown.setNumberOptions(shown.numberOptions() | QLocale::OmitGroupSeparator);
    return shown.toString(value, 'f', decimals());
}

} // namespace gleanwell
