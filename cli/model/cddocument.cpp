#include "cddocument.h"

#include <QDebug>

namespace CFAdaptor {

CDTemplate CDTemplate::fromJson(const QJsonObject& object)
{
    CDTemplate cdTemplate;
    cdTemplate.id = object.value(QLatin1String("id")).toString();
    cdTemplate.name = object.value(QLatin1String("name")).toString();
    return cdTemplate;
}

QJsonObject CDTemplate::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}};
}

CDInstance CDInstance::fromJson(const QJsonObject& object)
{
    CDInstance instance = idAndNameFromJson(object);
    instance.cdTemplate = CDTemplate::fromJson(object.value(QLatin1String("template")).toObject());
    const QJsonValue created = object.value(QLatin1String("created"));
    instance.created = created.isBool() && created.toBool();
    return instance;
}

CDInstance CDInstance::idAndNameFromJson(const QJsonObject& object)
{
    CDInstance instance;
    instance.id = object.value(QLatin1String("id")).toString();
    instance.name = object.value(QLatin1String("name")).toString();
    return instance;
}

QJsonObject CDInstance::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("template"), cdTemplate.toJson()},
                       {QStringLiteral("created"), created}};
}

CDCFAttribute CDCFAttribute::fromJson(const QJsonObject& object)
{
    CDCFAttribute field;
    field.attribute = CFAttribute::fromJson(object.value(QLatin1String("attribute")).toObject());
    field.instance = CDInstance::fromJson(object.value(QLatin1String("instance")).toObject());
    return field;
}

QJsonObject CDCFAttribute::toJson() const
{
    return QJsonObject{{QStringLiteral("attribute"), attribute.toJson()},
                       {QStringLiteral("instance"), instance.toJson()}};
}

QJsonObject CDCFAttribute::toJsonShortFormat() const
{
    QJsonObject object = attribute.toJsonShortFormat();
    const QString& documentId = instance.id;
    const QString& templateId = instance.cdTemplate.id;
    if (instance.created) {
        object.insert(QStringLiteral("documentId"), documentId.toLongLong(nullptr, 10));
        object.insert(QStringLiteral("templateId"), templateId.toLongLong(nullptr, 10));
    } else if (documentId.isEmpty() && !templateId.isEmpty()) {
        object.insert(QStringLiteral("templateId"), templateId.toLongLong(nullptr, 10));
    } else if (documentId.isEmpty()) {
        qWarning().noquote() << "CDCFAttribute: Unable to retrieve correct template/document ID";
    } else {
        qWarning().noquote() << "CDCFAttribute: detected not null docId for not instantiated doc";
    }
    return object;
}

} // namespace CFAdaptor
