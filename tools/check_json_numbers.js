// Checks number cases written by json_number_test (JsonNumberTest.MatchesNode)
// against the JavaScript engine, whose Number.prototype.toString uses the same
// shortest digits and notation thresholds, and whose Number() parses exactly.
// Only negative zero differs: the engine prints "0", the renderer "-0".
//
// Usage: node check_json_numbers.js CASES_FILE   (exit status 1 on any mismatch)
'use strict';
const fs = require('fs');

function render(x) {
  if (!Number.isFinite(x)) return 'FAIL';
  if (Object.is(x, -0)) return '-0';
  return String(x);
}

const view = new DataView(new ArrayBuffer(8));
const lines = fs.readFileSync(process.argv[2], 'latin1').split('\n');
let checked = 0;
let mismatches = 0;
for (const line of lines) {
  if (line === '') continue;
  const [kind, input, ours] = line.split(' ');
  let expected;
  if (kind === 'b') {
    view.setBigUint64(0, BigInt('0x' + input));
    expected = render(view.getFloat64(0));
  } else if (kind === 'd') {
    expected = render(Number(input));
  } else {
    console.error('bad line: ' + line);
    process.exit(2);
  }
  ++checked;
  if (expected !== ours) {
    if (++mismatches <= 20) console.error(`mismatch: ${kind} ${input}: ours ${ours}, node ${expected}`);
  }
}
console.log(`checked ${checked} numbers against node: ${mismatches} mismatches`);
process.exit(mismatches === 0 ? 0 : 1);
