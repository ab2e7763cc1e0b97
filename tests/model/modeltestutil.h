/*
 * Short helpers that turn JSON text into Qt values and back for the model tests.
 */
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace ModelTest {

inline QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Parses one JSON value of any kind, e.g. "12.5", "\"abc\"", "null", "{}".
inline QJsonValue json(const QByteArray& text)
{
    // QJsonDocument parses just arrays and objects at top level, so "12.5" is wrapped as "[12.5]"
    // and its first element returned.
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

inline QJsonObject object(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

inline QJsonValue undefined()
{
    return QJsonValue(QJsonValue::Undefined);
}

} // namespace ModelTest
