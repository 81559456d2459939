// Writes a file of every type that quarvel reads, with another implementation of Arrow, for
// read_files.R to check. Row i is null when i % 5 is 4; otherwise integers hold i, floats i / 4,
// `bool` whether i is odd, dates day i, texts "é" and i, times and durations i seconds, and
// dictionaries lo, mid or hi by i % 3 (`dictionary_int8` is ordered). Batches have 11 and 9 rows.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

import * as arrow from 'apache-arrow';

const BATCHES = [
  [0, 11],
  [11, 20],
];
const UNITS = { s: 1, ms: 1e3, us: 1e6, ns: 1e9 };
const UNIT_NAMES = { s: 'SECOND', ms: 'MILLISECOND', us: 'MICROSECOND', ns: 'NANOSECOND' };

const integer = (row) => row;
const big = (row) => BigInt(row);
const LEVELS = ['lo', 'mid', 'hi'];

// Each column's type and its value in a row that is not null.
const COLUMNS = {
  bool: [new arrow.Bool(), (row) => row % 2 === 1],
  int8: [new arrow.Int8(), integer],
  int16: [new arrow.Int16(), integer],
  int32: [new arrow.Int32(), integer],
  int64: [new arrow.Int64(), big],
  uint8: [new arrow.Uint8(), integer],
  uint16: [new arrow.Uint16(), integer],
  uint32: [new arrow.Uint32(), integer],
  uint64: [new arrow.Uint64(), big],
  float32: [new arrow.Float32(), (row) => row / 4],
  float64: [new arrow.Float64(), (row) => row / 4],
  date32: [new arrow.DateDay(), (row) => new Date(row * 86_400_000)],
  utf8: [new arrow.Utf8(), (row) => `é${row}`],
  large_utf8: [new arrow.LargeUtf8(), (row) => `é${row}`],
};
for (const [suffix, perSecond] of Object.entries(UNITS)) {
  const unit = arrow.TimeUnit[UNIT_NAMES[suffix]];
  // This writer takes times in milliseconds, whatever their unit.
  COLUMNS[`timestamp_${suffix}`] = [new arrow.Timestamp(unit, 'UTC'), (row) => row * 1000];
  COLUMNS[`duration_${suffix}`] = [new arrow.Duration(unit), (row) => BigInt(row * perSecond)];
}
const LEVEL_VALUES = arrow.vectorFromArray(LEVELS, new arrow.Utf8());
[arrow.Int8, arrow.Int16, arrow.Int32, arrow.Int64].forEach((Key, id) => {
  const name = `dictionary_${new Key().toString().toLowerCase()}`;
  const type = new arrow.Dictionary(new arrow.Utf8(), new Key(), id, name === 'dictionary_int8');
  COLUMNS[name] = [type, (row) => row % 3];
});

// This writer's builder cannot make 64-bit keys, so every dictionary is laid out by hand.
function dictionaryOf(type, codes) {
  const nullBitmap = new Uint8Array(Math.ceil(codes.length / 8));
  codes.forEach((code, row) => {
    if (code !== null) nullBitmap[row >> 3] |= 1 << (row & 7);
  });
  const Keys = type.indices.ArrayType;
  const keys = Keys.from(codes, (code) => (Keys === BigInt64Array ? BigInt(code ?? 0) : code ?? 0));
  const nullCount = codes.filter((code) => code === null).length;
  const data = arrow.makeData({ type, length: codes.length, nullCount, nullBitmap, data: keys, dictionary: LEVEL_VALUES });
  return arrow.makeVector(data);
}

function batchOf(start, end) {
  const columns = {};
  for (const [name, [type, value]] of Object.entries(COLUMNS)) {
    const values = [];
    for (let row = start; row < end; ++row) values.push(row % 5 === 4 ? null : value(row));
    columns[name] = arrow.DataType.isDictionary(type)
      ? dictionaryOf(type, values)
      : arrow.vectorFromArray(values, type);
  }
  return new arrow.Table(columns).batches[0];
}

// Uncompressed only: this writer stores a compressed buffer's own length where the format wants
// the length that it decompresses to.
const table = new arrow.Table(BATCHES.map(([start, end]) => batchOf(start, end)));
writeFileSync(join(process.argv[2], 'from-js.arrow'), arrow.tableToIPC(table, 'file'));
console.log(`from-js: ${table.numRows} rows of ${table.numCols} columns written`);

// Forms that quarvel's own writer never makes, as write_files.py writes them too: slices that keep
// the buffers of what they were cut from, a dictionary column without a record batch, and a text
// that holds a NUL byte. Row i of a slice holds i, whether i is odd, "é" and i, and lo, mid or hi
// by i % 3; every seventh row is null.
const writeForm = (name, form) =>
  writeFileSync(join(process.argv[2], `from-js-${name}.arrow`), arrow.tableToIPC(form, 'file'));

const ROWS = 1000;
const column = (type, value) =>
  arrow.vectorFromArray(
    Array.from({ length: ROWS }, (_, row) => (row % 7 === 3 ? null : value(row))),
    type,
  );
const whole = new arrow.Table({
  number: column(new arrow.Int32(), integer),
  odd: column(new arrow.Bool(), (row) => row % 2 === 1),
  text: column(new arrow.Utf8(), (row) => `é${row}`),
  level: column(new arrow.Dictionary(new arrow.Utf8(), new arrow.Int32()), (row) => LEVELS[row % 3]),
});
writeForm('zero-row-slice', new arrow.Table([whole.batches[0].slice(500, 500)]));
writeForm('slice', whole.slice(100, 110));

const ordered = new arrow.Dictionary(new arrow.Utf8(), new arrow.Int8(), 0, true);
const fields = [new arrow.Field('level', ordered), new arrow.Field('number', new arrow.Float64())];
writeForm('dictionary-without-batch', new arrow.Table(new arrow.Schema(fields)));

const texts = arrow.vectorFromArray(['a', 'b\0b', 'c'], new arrow.Utf8());
writeForm('nul-text', new arrow.Table({ s: texts }));
console.log('from-js: slices, a dictionary without a batch and a text with a NUL written');
