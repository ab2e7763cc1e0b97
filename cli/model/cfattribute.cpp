#include "cfattribute.h"

#include <QDateTime>
#include <QJsonArray>

namespace CFAdaptor {

namespace {

const char* const typeStrings[] = {
    "CHECKBOX", "NUMERIC", "DECIMAL", "TEXT", "TEXT_ENCRYPTED", "EMAIL", "URL", "IP_ADDRESS",
    "PHONE", "TEXT_MULTILINE", "MULTI_SELECT", "NODE_MULTI_SELECT", "CLIENT_MULTI_SELECT",
    "CLIENT_LOCATION_MULTI_SELECT", "DROPDOWN", "NODE_DROPDOWN", "CLIENT_DROPDOWN",
    "CLIENT_LOCATION_DROPDOWN", "DATE", "DATE_TIME", "TIME", "ATTACHMENT", "WYSIWYG"};

const QString nodeScope = QStringLiteral("NODE");

QMap<QString, QString> optionsFromJson(const QJsonValue& value)
{
    QMap<QString, QString> options;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array) {
        const QJsonObject option = element.toObject();
        options.insert(option.value(QLatin1String("uid")).toString(),
                       option.value(QLatin1String("name")).toString());
    }
    return options;
}

QJsonArray optionsToJson(const QMap<QString, QString>& options)
{
    QJsonArray array;
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        array.append(QJsonObject{{QStringLiteral("uid"), it.key()}, {QStringLiteral("name"), it.value()}});
    return array;
}

void insertUnlessUndefined(QJsonObject& object, const QString& key, const QJsonValue& value)
{
    if (!value.isUndefined())
        object.insert(key, value);
}

} // namespace

qint64 wholeNumberFromJson(const QJsonValue& value)
{
    bool ok = false;
    const qint64 number = QString::number(value.toDouble(), 'f', 0).toLongLong(&ok, 10);
    return ok ? number : 0;
}

CFAttribute::CFAttribute()
    : updateTime(QDateTime::currentSecsSinceEpoch())
    , valueId(QJsonValue::Null)
    , valueRaw(QJsonValue::Null)
    , attributeId(QJsonValue::Null)
{
}

CFAttribute CFAttribute::fromJson(const QJsonObject& object)
{
    CFAttribute attribute;
    attribute.valueRaw = object.value(QLatin1String("value"));
    attribute.valueId = object.value(QLatin1String("valueId"));
    attribute.valueOptions = optionsFromJson(object.value(QLatin1String("valueOptions")));
    attribute.entityType = object.value(QLatin1String("entityType")).toString();
    attribute.attributeId = object.value(QLatin1String("attributeId"));
    attribute.attributeName = object.value(QLatin1String("attributeName")).toString().toLower();
    attribute.attributeType = object.value(QLatin1String("attributeType")).toString().toUpper();
    attribute.attributeScope = object.value(QLatin1String("attributeScope")).toString();
    attribute.updateTime = wholeNumberFromJson(object.value(QLatin1String("updateTime")));
    attribute.scriptPermission = object.value(QLatin1String("scriptPermission")).toString();
    attribute.advancedSettings = object.value(QLatin1String("advancedSettings")).toObject();
    const QJsonArray scopes = object.value(QLatin1String("attributeDefinitionScope")).toArray();
    for (const QJsonValue& scope : scopes)
        attribute.attributeDefinitionScope.append(scope.toString());
    return attribute;
}

QJsonObject CFAttribute::toJson() const
{
    QJsonObject object;
    insertUnlessUndefined(object, QStringLiteral("value"), valueRaw);
    insertUnlessUndefined(object, QStringLiteral("valueId"), valueId);
    object.insert(QStringLiteral("valueOptions"), optionsToJson(valueOptions));
    object.insert(QStringLiteral("entityType"), entityType);
    insertUnlessUndefined(object, QStringLiteral("attributeId"), attributeId);
    object.insert(QStringLiteral("attributeName"), attributeName);
    object.insert(QStringLiteral("attributeType"), attributeType);
    object.insert(QStringLiteral("attributeScope"), attributeScope);
    object.insert(QStringLiteral("updateTime"), updateTime);
    object.insert(QStringLiteral("scriptPermission"), scriptPermission);
    object.insert(QStringLiteral("advancedSettings"), advancedSettings);
    if (!attributeDefinitionScope.isEmpty())
        object.insert(QStringLiteral("attributeDefinitionScope"),
                      QJsonArray::fromStringList(attributeDefinitionScope));
    return object;
}

QJsonObject CFAttribute::toJsonShortFormat() const
{
    QJsonObject object;
    insertUnlessUndefined(object, QStringLiteral("value"), valueRaw);
    insertUnlessUndefined(object, QStringLiteral("valueId"), valueId);
    object.insert(QStringLiteral("entityType"), entityType);
    insertUnlessUndefined(object, QStringLiteral("attributeId"), attributeId);
    return object;
}

CFAttribute::Type CFAttribute::type() const
{
    for (int i = 0; i < UNDEFINED; ++i) {
        if (attributeType == QLatin1String(typeStrings[i]))
            return static_cast<Type>(i);
    }
    return UNDEFINED;
}

QString CFAttribute::typeString() const
{
    return attributeType.toLower();
}

bool CFAttribute::isOrganizationType(Type type)
{
    switch (type) {
    case NODE_MULTI_SELECT:
    case CLIENT_MULTI_SELECT:
    case CLIENT_LOCATION_MULTI_SELECT:
    case NODE_DROPDOWN:
    case CLIENT_DROPDOWN:
    case CLIENT_LOCATION_DROPDOWN:
        return true;
    default:
        return false;
    }
}

bool CFAttribute::isReadOnlyType(Type type)
{
    return type == ATTACHMENT || isOrganizationType(type);
}

bool CFAttribute::isReadOnly() const
{
    return scriptPermission == QLatin1String("READ_ONLY");
}

bool CFAttribute::isWriteOnly() const
{
    return scriptPermission == QLatin1String("WRITE_ONLY");
}

qint64 CFAttribute::getAttrId() const
{
    return wholeNumberFromJson(attributeId);
}

bool CFAttribute::isSecureType() const
{
    return type() == TEXT_ENCRYPTED;
}

bool CFAttribute::hasNodeDefinitionScope() const
{
    return attributeDefinitionScope.contains(nodeScope, Qt::CaseSensitive);
}

// No location or organization scope string is defined anywhere in the
// protocol; both tests look for the device scope, like hasNodeDefinitionScope.
bool CFAttribute::hasLocationDefinitionScope() const
{
    return attributeDefinitionScope.contains(nodeScope, Qt::CaseSensitive);
}

bool CFAttribute::hasOrganizationDefinitionScope() const
{
    return attributeDefinitionScope.contains(nodeScope, Qt::CaseSensitive);
}

void CFAttribute::setValueRaw(QJsonValue value)
{
    valueRaw = value;
}

void CFAttribute::clearValue()
{
    valueRaw = QJsonValue(QJsonValue::Null);
}

} // namespace CFAdaptor
