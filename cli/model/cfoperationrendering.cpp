/*
 * Renders an operation as its result text. Both entry points, toString and replyText, end in
 * render, which either returns the error text or fills one RenderedText, first from the fields and
 * then from the record list that suits the operation type. The type decides which lines are made;
 * the listing mode decides, inside RenderedText, how much of each line is kept. The finished text
 * is trimmed once and moved out.
 */
#include "cfoperation.h"

#include <QJsonDocument>

#include <utility>

namespace CFAdaptor {

namespace {

// The result text, built as the lines come: each line reduced by the listing
// mode and put straight into the text, so that a long listing makes no list
// of lines and no copy of each line.
class RenderedText
{
public:
    explicit RenderedText(const QString& mode)
        : m_mode(modeOf(mode))
    {
    }

    void addLine(const QString& line)
    {
        switch (m_mode) {
        case Mode::WholeLines:
            startLine();
            m_text += line;
            break;
        case Mode::Keys:
            startLine();
            // Without a "=" the index is -1, and leftRef(-1) is the whole line; "a=b=c" gives "a".
            m_text += line.leftRef(line.indexOf(QLatin1Char('=')));
            break;
        case Mode::Values:
            startLine();
            // Cuts behind the last "=", so "a=b=c" gives "c"; without one, -1 + 1 starts at 0 and
            // keeps the whole line.
            m_text += line.midRef(line.lastIndexOf(QLatin1Char('=')) + 1);
            break;
        case Mode::NoLines:
            break;
        }
    }

    // The line key=value: its first piece lies in the key when the key holds
    // a "=", its last piece in the value when the value holds one.
    void addKeyValue(const QString& key, const QString& value)
    {
        switch (m_mode) {
        case Mode::WholeLines:
            startLine();
            m_text += key;
            m_text += QLatin1Char('=');
            m_text += value;
            break;
        case Mode::Keys:
            // addLine cuts the key once more, so key "a=b" with value "c" gives "a", the same as
            // the joined line "a=b=c" would.
            addLine(key);
            break;
        case Mode::Values:
            addLine(value);
            break;
        case Mode::NoLines:
            break;
        }
    }

    // Callable only on an rvalue, because it gives the text away and leaves the object spent. The
    // trim also takes empty lines from both ends of the result, but not from between other lines.
    QString trimmedText() && { return std::move(m_text).trimmed(); }

private:
    enum class Mode { WholeLines, Keys, Values, NoLines };

    static Mode modeOf(const QString& mode)
    {
        if (mode.isEmpty())
            return Mode::WholeLines;
        if (mode == ListingMode::keys)
            return Mode::Keys;
        if (mode == ListingMode::values)
            return Mode::Values;
        // The input words and every unknown word end here, and no line is then added.
        return Mode::NoLines;
    }

    void startLine()
    {
        if (m_hasLine)
            m_text += QLatin1Char('\n');
        m_hasLine = true;
    }

    Mode m_mode;
    QString m_text;
    bool m_hasLine = false;
};

void addOptions(RenderedText& text, const CFAttribute& field)
{
    for (auto it = field.valueOptions.cbegin(); it != field.valueOptions.cend(); ++it)
        text.addKeyValue(it.key(), it.value());
}

// The order of this list is the order of the output. The options share one line here, joined by ";
// ", whereas addOptions gives each its own.
QStringList descriptionLines(const CFAttribute& field)
{
    QStringList options;
    for (auto it = field.valueOptions.cbegin(); it != field.valueOptions.cend(); ++it)
        options.append(it.key() + QLatin1Char('=') + it.value());
    const QString advanced =
        QString::fromUtf8(QJsonDocument(field.advancedSettings).toJson(QJsonDocument::Compact));
    return {
        QStringLiteral("Attribute Id: %1").arg(field.getAttrId()),
        QStringLiteral("Attribute Name: %1").arg(field.attributeName),
        QStringLiteral("Attribute Scope: %1").arg(field.attributeScope),
        QStringLiteral("Attribute Type: %1").arg(field.typeString()),
        QStringLiteral("Entity Type: %1").arg(field.entityType),
        QStringLiteral("Script Permission: %1").arg(field.scriptPermission),
        QStringLiteral("ValueByType: %1").arg(field.valueToString()),
        QStringLiteral("ValueRaw: %1").arg(field.valueToRawString()),
        QStringLiteral("Value Id: %1").arg(field.valueId.toDouble(0), 0, 'g'),
        QStringLiteral("Advanced Settings: %1").arg(advanced),
        QStringLiteral("Value Options: %1").arg(options.join(QStringLiteral("; "))),
        QStringLiteral("Value Update Time: %1").arg(field.updateTime),
    };
}

void addFieldLines(RenderedText& text, CFOperation::OperationType type, const QList<CFAttribute>& fields)
{
    for (const CFAttribute& field : fields) {
        switch (type) {
        case CFOperation::GETALL:
            text.addKeyValue(field.attributeName, field.valueToString());
            break;
        case CFOperation::INFO:
            // The listing mode cuts these lines too: one without "=" stays whole, while "Value
            // Options: a=1; b=2" becomes "Value Options: a" for keys and "2" for values.
            for (const QString& line : descriptionLines(field))
                text.addLine(line);
            break;
        case CFOperation::OPTIONS:
            addOptions(text, field);
            break;
        default:
            // Fields under any other type show the bare value, with no name.
            text.addLine(field.valueToString());
            break;
        }
    }
}

void addFurtherLines(RenderedText& text, const CFOperation& operation, const QJsonArray* documents)
{
    const CFOperation::OperationType type = operation.type;
    if (type == CFOperation::TEMPLATES) {
        for (const CDTemplate& cdTemplate : operation.templates)
            text.addKeyValue(cdTemplate.id, cdTemplate.name);
    } else if (type == CFOperation::INSTANCES && documents) {
        // This branch has to come before the plain INSTANCES one, which would match too and, for
        // replyText, find operation.instances empty. Each record lives for one pass of the loop.
        for (const QJsonValue& element : *documents) {
            const CDInstance instance = CDInstance::idAndNameFromJson(element.toObject());
            text.addKeyValue(instance.id, instance.name);
        }
    } else if (type == CFOperation::INSTANCES) {
        for (const CDInstance& instance : operation.instances)
            text.addKeyValue(instance.id, instance.name);
    } else if (CFOperation::isDocumentOptions(type)) {
        for (const CDCFAttribute& field : operation.cdFields)
            addOptions(text, field.attribute);
    } else if (CFOperation::isDocumentFieldRead(type) || CFOperation::isDocumentWrite(type)) {
        for (const CDCFAttribute& field : operation.cdFields)
            text.addLine(field.attribute.valueToString());
    } else if (CFOperation::isDocumentFieldsListing(type)) {
        for (const CDCFAttribute& field : operation.cdFields)
            text.addKeyValue(field.attribute.attributeName, field.attribute.valueToString());
    }
}

} // namespace

QString CFOperation::toString(QString mode) const
{
    return render(mode, nullptr);
}

QString CFOperation::replyText(const QJsonObject& reply, const QString& mode, int& res)
{
    const CFOperation operation = readReply(reply, Documents::LeftOut);
    // Taken from the operation, not from the reply, because readReply turns an unknown command
    // into result 1 whatever the reply says.
    res = operation.res;
    const QJsonArray documents = reply.value(QLatin1String("instances")).toArray();
    // The array is a local that outlives the call, so render may use its address. The pointer is
    // not null even when the reply has no instances; the array is then empty.
    return operation.render(mode, &documents);
}

QString CFOperation::render(const QString& mode, const QJsonArray* documents) const
{
    // Only 1 renders as the error text; any other failure code renders the
    // records, while the command still fails on every result but 0.
    if (res == 1)
        return errorText;
    RenderedText text(mode);
    addFieldLines(text, type, fields);
    addFurtherLines(text, *this, documents);
    return std::move(text).trimmedText();
}

} // namespace CFAdaptor
