#pragma once

#include <QDoubleSpinBox>

#include <optional>

namespace gleanwell {

// A number of seconds with a fraction. Read with either decimal mark, "1.5"
// or "1,5", whatever the locale, since users type both; a group separator
// is never read (in German "1.5" would otherwise be fifteen). Written with
// the locale's decimal mark and no grouping.
class SecondsSpinBox final : public QDoubleSpinBox
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SecondsSpinBox)
public:
    explicit SecondsSpinBox(QWidget *parent = nullptr);

    // The number in text (suffix and blanks left out); none when it is not one.
    static std::optional<double> readSeconds(QString text, const QString &suffix);

    QValidator::State validate(QString &input, int &pos) const override;
    double valueFromText(const QString &text) const override;
    QString textFromValue(double value) const override;
};

} // namespace gleanwell
