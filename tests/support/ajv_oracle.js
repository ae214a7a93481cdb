// Validity of each case by ajv's Draft 2020-12 validator, as an oracle for
// the engine's own validator. Usage: node ajv_oracle.js <ajv dir> <cases.json>
// where cases.json holds [{"schema":..., "instance":..., "formats":bool}].
const path = require("path");
const fs = require("fs");
const dir = process.argv[2];
const Ajv2020 = require(path.join(dir, "node_modules/ajv/dist/2020")).default;
const addFormats = require(path.join(dir, "node_modules/ajv-formats")).default;
const cases = JSON.parse(fs.readFileSync(process.argv[3], "utf8"));
const out = cases.map((c) => {
  const ajv = new Ajv2020({ strict: false, validateFormats: c.formats, allErrors: false });
  if (c.formats) addFormats(ajv, ["uuid"]);
  return ajv.validate(c.schema, c.instance);
});
process.stdout.write(JSON.stringify(out));
