#include "cfoperation.h"

#include <QJsonDocument>

namespace CFAdaptor {

namespace {

QString keyValue(const QString& key, const QString& value)
{
    return key + QLatin1Char('=') + value;
}

void appendOptions(QStringList& lines, const CFAttribute& field)
{
    for (auto it = field.valueOptions.cbegin(); it != field.valueOptions.cend(); ++it)
        lines.append(keyValue(it.key(), it.value()));
}

QStringList descriptionLines(const CFAttribute& field)
{
    QStringList options;
    for (auto it = field.valueOptions.cbegin(); it != field.valueOptions.cend(); ++it)
        options.append(keyValue(it.key(), it.value()));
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

void appendFieldLines(QStringList& lines, CFOperation::OperationType type, const QList<CFAttribute>& fields)
{
    for (const CFAttribute& field : fields) {
        switch (type) {
        case CFOperation::GETALL:
            lines.append(keyValue(field.attributeName, field.valueToString()));
            break;
        case CFOperation::INFO:
            lines.append(descriptionLines(field));
            break;
        case CFOperation::OPTIONS:
            appendOptions(lines, field);
            break;
        default:
            lines.append(field.valueToString());
            break;
        }
    }
}

void appendFurtherLines(QStringList& lines, const CFOperation& operation)
{
    const CFOperation::OperationType type = operation.type;
    if (type == CFOperation::TEMPLATES) {
        for (const CDTemplate& cdTemplate : operation.templates)
            lines.append(keyValue(cdTemplate.id, cdTemplate.name));
    } else if (type == CFOperation::INSTANCES) {
        for (const CDInstance& instance : operation.instances)
            lines.append(keyValue(instance.id, instance.name));
    } else if (CFOperation::isDocumentOptions(type)) {
        for (const CDCFAttribute& field : operation.cdFields)
            appendOptions(lines, field.attribute);
    } else if (CFOperation::isDocumentFieldRead(type) || CFOperation::isDocumentWrite(type)) {
        for (const CDCFAttribute& field : operation.cdFields)
            lines.append(field.attribute.valueToString());
    } else if (CFOperation::isDocumentFieldsListing(type)) {
        for (const CDCFAttribute& field : operation.cdFields)
            lines.append(keyValue(field.attribute.attributeName, field.attribute.valueToString()));
    }
}

QStringList applyListingMode(const QStringList& lines, const QString& mode)
{
    if (mode.isEmpty())
        return lines;
    QStringList kept;
    for (const QString& line : lines) {
        const QStringList pieces = line.split(QLatin1Char('='), Qt::KeepEmptyParts);
        if (mode == QLatin1String("keys"))
            kept.append(pieces.first());
        else if (mode == QLatin1String("values"))
            kept.append(pieces.last());
    }
    return kept;
}

} // namespace

QString CFOperation::toString(QString mode) const
{
    if (res == 1)
        return errorText;
    QStringList lines;
    appendFieldLines(lines, type, fields);
    appendFurtherLines(lines, *this);
    return applyListingMode(lines, mode).join(QLatin1Char('\n')).trimmed();
}

} // namespace CFAdaptor
