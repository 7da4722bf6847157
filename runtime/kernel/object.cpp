/*
 * Sets a new object's kind and notification flag; the other fields start at their defaults.
 */
#include "runtime/kernel/object.h"

namespace kernel {

Object::Object(ObjectKind object_kind, bool is_notification)
    : kind(object_kind), notification(is_notification) {}

Object::~Object() = default;

} // namespace kernel
