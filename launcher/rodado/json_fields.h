/*
 * Converts records to and from QJsonObject with code chosen at compile time. fromJson and toJson
 * run a record's own fields() with a reader or a writer, which passes each member to readValue or
 * writeValue. Those two pick a branch by the member's type and recurse for list items, map values
 * and nested records. A member type without a branch stops the build.
 */
#pragma once

// Messages are plain records that list their fields once:
//
//     template <class V> void fields(V& v) { v("match", match); v("rounds", rounds); }
//
// The same list writes a record (toJson) and reads one leniently (fromJson): a missing key or a
// value of another JSON type leaves the member at its initial value, which is the reader's
// default. std::optional members are written only when set and read only when present.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <type_traits>

namespace protocol {

class FieldWriter;
class FieldReader;

// fields() is checked on a non-const record, since reading assigns to the members.
template <class T>
concept JsonRecord = requires(T& record, FieldReader& reader) {
    record.fields(reader);
};

template <class T>
concept TypedMessage = JsonRecord<T> && requires {
    T::TYPE;
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<QList<T>> : std::true_type {};

template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<QMap<QString, T>> : std::true_type {};

// Integral JSON numbers only; a fraction is truncated, anything out of range is refused.
template <std::integral T>
bool readInteger(const QJsonValue& value, T& out) {
    if (!value.isDouble()) {
        return false;
    }
    // Qt gives LongLong for numbers it holds as integers. Taking that path keeps values above 2^53
    // exact, which a double would round.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong) {
        const qint64 whole = variant.toLongLong();
        // The upper bound is compared unsigned, and only for positive values, so that a quint64
        // member works and a negative value does not wrap. For quint8, 300 and -1 are both
        // refused.
        if (whole < qint64(std::numeric_limits<T>::min()) ||
            (whole > 0 && quint64(whole) > quint64(std::numeric_limits<T>::max()))) {
            return false;
        }
        out = T(whole);
        return true;
    }
    const double number = std::trunc(value.toDouble());
    // Comparing with the maximum plus 1.0 copes with 64-bit types, whose maximum rounds up to a
    // power of two as a double: for qint64, 2^63 itself is refused. For int, 2147483647.9
    // truncates to the maximum and passes.
    if (!std::isfinite(number) || number < double(std::numeric_limits<T>::min()) ||
        number >= double(std::numeric_limits<T>::max()) + 1.0) {
        return false;
    }
    out = T(number);
    return true;
}

} // namespace detail

// Declared ahead because the reader and writer below call these two, while their bodies need
// fromJson and toJson.
template <class T>
bool readValue(const QJsonValue& value, T& out);

template <class T>
QJsonValue writeValue(const T& value);

class FieldReader {
public:
    explicit FieldReader(const QJsonObject& object) : m_object(object) {}

    template <class T>
    void operator()(const char* key, T& member) {
        const auto found = m_object.constFind(QLatin1String(key));
        if (found == m_object.constEnd()) {
            return;
        }
        // A null or mistyped value leaves the optional as it was.
        if constexpr (detail::IsOptional<T>::value) {
            typename T::value_type value{};
            if (readValue(*found, value)) {
                member = std::move(value);
            }
        } else {
            // Reads into a copy, so the member changes only once the read has succeeded.
            T value = member;
            if (readValue(*found, value)) {
                member = std::move(value);
            }
        }
    }

private:
    // Held by reference: the object must outlive the reader.
    const QJsonObject& m_object;
};

class FieldWriter {
public:
    template <class T>
    void operator()(const char* key, const T& member) {
        if constexpr (detail::IsOptional<T>::value) {
            if (member) {
                m_object.insert(QLatin1String(key), writeValue(*member));
            }
        } else {
            m_object.insert(QLatin1String(key), writeValue(member));
        }
    }

    QJsonObject take() { return std::move(m_object); }

private:
    QJsonObject m_object;
};

template <JsonRecord T>
T fromJson(const QJsonObject& object) {
    T record{};
    FieldReader reader(object);
    record.fields(reader);
    return record;
}

// Writes the record's fields, and "type" for a message.
template <JsonRecord T>
QJsonObject toJson(const T& record) {
    FieldWriter writer;
    // One non-const fields() serves both directions. The writer takes members by const reference,
    // so the cast leads to no change as long as fields() only passes members on.
    const_cast<T&>(record).fields(writer);
    QJsonObject object = writer.take();
    if constexpr (TypedMessage<T>) {
        // Inserted last, so TYPE wins over a field that is also called "type".
        object.insert(QStringLiteral("type"), QLatin1String(T::TYPE));
    }
    return object;
}

// The message type, or "" when missing or not a string.
inline QString messageType(const QJsonObject& object) {
    return object.value(QLatin1String("type")).toString();
}

template <class T>
bool readValue(const QJsonValue& value, T& out) {
    // The JSON type is checked before out is touched, and nothing is converted between types: the
    // string "5" is not read as a number. bool has to come before the integral branch, because it
    // is an integral type in C++.
    if constexpr (std::is_same_v<T, bool>) {
        if (!value.isBool()) {
            return false;
        }
        out = value.toBool();
        return true;
    } else if constexpr (std::is_same_v<T, double>) {
        if (!value.isDouble()) {
            return false;
        }
        out = value.toDouble();
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        return detail::readInteger(value, out);
    } else if constexpr (std::is_same_v<T, QString>) {
        if (!value.isString()) {
            return false;
        }
        out = value.toString();
        return true;
    } else if constexpr (std::is_same_v<T, QJsonObject>) {
        if (!value.isObject()) {
            return false;
        }
        out = value.toObject();
        return true;
    } else if constexpr (std::is_same_v<T, QJsonArray>) {
        if (!value.isArray()) {
            return false;
        }
        out = value.toArray();
        return true;
    } else if constexpr (std::is_same_v<T, QStringList>) {
        if (!value.isArray()) {
            return false;
        }
        out.clear();
        for (const QJsonValue& item : value.toArray()) {
            // Other items are skipped and the read still counts: ["a", 1, "b"] gives a and b.
            if (item.isString()) {
                out.append(item.toString());
            }
        }
        return true;
    } else if constexpr (detail::IsList<T>::value) {
        // Items of another type than the list's are left out.
        if (!value.isArray()) {
            return false;
        }
        out.clear();
        for (const QJsonValue& item : value.toArray()) {
            typename T::value_type element{};
            if (readValue(item, element)) {
                out.append(std::move(element));
            }
        }
        return true;
    } else if constexpr (detail::IsMap<T>::value) {
        if (!value.isObject()) {
            return false;
        }
        out.clear();
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            typename T::mapped_type element{};
            if (readValue(it.value(), element)) {
                out.insert(it.key(), std::move(element));
            }
        }
        return true;
    } else if constexpr (JsonRecord<T>) {
        if (!value.isObject()) {
            return false;
        }
        // Starts from T's own defaults, so a nested record replaces the member whole; keys missing
        // inside it do not keep the member's earlier values.
        out = fromJson<T>(value.toObject());
        return true;
    } else {
        // The condition depends on T, so it fails only when this branch is instantiated.
        static_assert(sizeof(T) == 0, "no JSON reader for this member type");
    }
}

template <class T>
QJsonValue writeValue(const T& value) {
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> ||
                  std::is_same_v<T, QString> || std::is_same_v<T, QJsonObject> ||
                  std::is_same_v<T, QJsonArray>) {
        return QJsonValue(value);
    } else if constexpr (std::is_integral_v<T>) {
        return QJsonValue(qint64(value));
    } else if constexpr (std::is_same_v<T, QStringList>) {
        return QJsonArray::fromStringList(value);
    } else if constexpr (detail::IsList<T>::value) {
        QJsonArray array;
        for (const auto& element : value) {
            array.append(writeValue(element));
        }
        return array;
    } else if constexpr (detail::IsMap<T>::value) {
        QJsonObject object;
        for (auto it = value.constBegin(); it != value.constEnd(); ++it) {
            object.insert(it.key(), writeValue(it.value()));
        }
        return object;
    } else if constexpr (JsonRecord<T>) {
        return toJson(value);
    } else {
        static_assert(sizeof(T) == 0, "no JSON writer for this member type");
    }
}

} // namespace protocol
