#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace CFAdaptor {

// One custom field as the tool and the agent exchange it.
class CFAttribute
{
public:
    enum Type : int {
        CHECKBOX = 0,
        NUMERIC = 1,
        DECIMAL = 2,
        TEXT = 3,
        TEXT_ENCRYPTED = 4,
        EMAIL = 5,
        URL = 6,
        IP_ADDRESS = 7,
        PHONE = 8,
        TEXT_MULTILINE = 9,
        MULTI_SELECT = 10,
        NODE_MULTI_SELECT = 11,
        CLIENT_MULTI_SELECT = 12,
        CLIENT_LOCATION_MULTI_SELECT = 13,
        DROPDOWN = 14,
        NODE_DROPDOWN = 15,
        CLIENT_DROPDOWN = 16,
        CLIENT_LOCATION_DROPDOWN = 17,
        DATE = 18,
        DATE_TIME = 19,
        TIME = 20,
        ATTACHMENT = 21,
        WYSIWYG = 22,
        UNDEFINED = 23
    };

    CFAttribute();

    // JSON form (cfattribute.cpp)
    static CFAttribute fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    QJsonObject toJsonShortFormat() const;

    Type type() const;
    QString typeString() const;
    // The node, client and client-location drop-downs and multi-selects.
    static bool isOrganizationType(Type type);
    // Types the tool never writes: the organization types and attachments.
    static bool isReadOnlyType(Type type);
    bool isReadOnly() const;
    bool isWriteOnly() const;
    qint64 getAttrId() const;
    bool isSecureType() const;
    bool hasNodeDefinitionScope() const;
    bool hasLocationDefinitionScope() const;
    bool hasOrganizationDefinitionScope() const;
    void setValueRaw(QJsonValue value);
    void clearValue();

    // Rendering (cfattributerendering.cpp)
    static QString convertJsonValueToString(const QJsonValue& value, Type type);
    QString valueToString() const;
    QString valueToRawString() const;
    QVariant value() const;

    // Conversion of a new value given as text (cfattributeconversion.cpp)
    bool setValue(QString value, QString& errorText);

    // Advanced input filters (cfattributefilters.cpp)
    bool checkValueForMatchAdvancedFilters(const QVariant& value, QString& errorText,
                                           bool isIPv4, bool isIPv6) const;

    QMap<QString, QString> valueOptions;
    QString entityType;
    QString attributeName;
    qint64 updateTime;
    QString scriptPermission;
    QJsonValue valueId;
    QString attributeScope;
    QJsonObject advancedSettings;
    QStringList attributeDefinitionScope;
    QJsonValue valueRaw;
    QJsonValue attributeId;
    QString attributeType;
};

// A JSON number rounded half away from zero to a signed 64-bit integer;
// 0 for anything that is not a number or does not fit.
qint64 wholeNumberFromJson(const QJsonValue& value);

} // namespace CFAdaptor
