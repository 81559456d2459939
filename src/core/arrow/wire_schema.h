// Schemas and metadata to and from their FlatBuffers tables.
// The folder's own header: no other folder includes it.
#pragma once

#include "core/arrow/type.h"
#include "core/arrow/wire.h"

namespace quarvel::arrow {

// Their strings are known to be UTF-8. Throws Error for any type that TypeId lacks.
Schema decode_schema(const wire::Schema& table);
Metadata decode_metadata(const wire::KeyValues* pairs);

wire::Offset<wire::Schema> encode_schema(wire::Builder& builder, const Schema& schema);
// Absent when there is none.
wire::Offset<wire::KeyValues> encode_metadata(wire::Builder& builder, const Metadata& metadata);

}  // namespace quarvel::arrow
