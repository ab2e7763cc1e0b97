#pragma once

#include "cfattribute.h"

#include <QJsonObject>
#include <QString>

namespace CFAdaptor {

// A documentation template.
class CDTemplate
{
public:
    static CDTemplate fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    QString id;
    QString name;
};

// A document: an instance of a documentation template.
class CDInstance
{
public:
    static CDInstance fromJson(const QJsonObject& object);
    // Only the id and the name, read as fromJson reads them; the created flag
    // and the template keep their defaults. All that a listing shows.
    static CDInstance idAndNameFromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    QString id;
    QString name;
    bool created = false;
    CDTemplate cdTemplate;
};

// A documentation field: a field record and the document it belongs to.
class CDCFAttribute
{
public:
    static CDCFAttribute fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    QJsonObject toJsonShortFormat() const;

    CFAttribute attribute;
    CDInstance instance;
};

} // namespace CFAdaptor
