// Reads the files of save_files.R with another implementation of Arrow, and checks every value.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { CompressionType, compressionRegistry, tableFromIPC } from 'apache-arrow';
import * as zstd from 'fzstd';
import lz4 from 'lz4js';

// Typed arrays are laid over the result, so it has to start its own memory.
const codec = (library) => ({ decode: (bytes) => library.decompress(bytes).slice() });
compressionRegistry.set(CompressionType.LZ4_FRAME, codec(lz4));
compressionRegistry.set(CompressionType.ZSTD, codec(zstd));

const ROWS = 70000;
const gaps = (value, missing = null) => (row) => (row % 7 === 3 ? missing : value(row));

// Each column's type, and its value in a row. This reader gives dates and times in milliseconds.
const COLUMNS = {
  logical: ['Bool', gaps((row) => row % 3 === 0)],
  integer: ['Int32', gaps((row) => row - 5)],
  double: ['Float64', gaps((row) => row / 4)],
  character: ['Utf8', gaps((row) => `é${row}`)],
  raw: ['Uint8', (row) => row % 256],
  factor: ['Dictionary<Int32, Utf8>', gaps((row) => ['low', 'mid', 'high'][row % 3])],
  date: ['Date32<DAY>', gaps((row) => row * 86_400_000)],
  time: ['Timestamp<MICROSECOND, UTC>', gaps((row) => row * 1000 + 250)],
  span: ['Duration<NANOSECOND>', gaps((row) => BigInt(row) * 60_000_000_000n)],
  labelled: ['Float64', gaps((row) => row, NaN)],
  byte: ['Int8', gaps((row) => row % 100, 101)],
  int: ['Int16', gaps((row) => row % 30000, 32741)],
  long: ['Int32', gaps((row) => 0 - row, 2147483621)],
  float: ['Float32', gaps((row) => row / 2, 2 ** 127)],
  stata_double: ['Float64', gaps((row) => row / 8, 2 ** 1023)],
};

for (const name of ['uncompressed', 'lz4', 'zstd']) {
  const table = tableFromIPC(readFileSync(join(process.argv[2], `${name}.arrow`)));
  assert.deepEqual(table.batches.map((batch) => batch.numRows), [65536, ROWS - 65536]);
  assert.deepEqual(
    table.schema.fields.map((field) => [field.name, String(field.type)]),
    Object.entries(COLUMNS).map(([column, [type]]) => [column, type]),
  );
  assert.deepEqual(JSON.parse(table.schema.metadata.get('quarvel:dataset')), {
    version: 0,
    label: 'Every kind',
    value_labels: { labelled: [{ value: 0, label: 'none' }] },
  });
  for (const [column, [, expected]] of Object.entries(COLUMNS)) {
    const values = table.getChild(column);
    for (let row = 0; row < ROWS; ++row) {
      assert.equal(values.get(row), expected(row), `${name}: row ${row} of ${column}`);
    }
  }
  console.log(`${name}: ${ROWS} rows of ${table.numCols} columns are right`);
}
