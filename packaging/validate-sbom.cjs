// Validates CycloneDX JSON documents against the schema of their specVersion with CycloneDX's own
// library (scripts/install-sbom-validator.sh installs it; NODE_PATH names its node_modules):
//   node packaging/validate-sbom.cjs FILE...
// Prints one line per file; exits 1 if one is not valid.
'use strict';
const fs = require('fs');
const CDX = require('@cyclonedx/cyclonedx-library');

async function validate(file) {
    const text = fs.readFileSync(file, 'utf8');
    const version = JSON.parse(text).specVersion;
    let errors;
    try {
        errors = await new CDX.Validation.JsonStrictValidator(version).validate(text);
    } catch (failure) {
        // The library has no schema of that version.
        return `${file}: specVersion ${version} is not one the library knows (${failure.message})`;
    }
    if (errors === null) {
        return null;
    }
    const lines = (Array.isArray(errors) ? errors : [errors]).map(
        (e) => `  ${e.instancePath || '/'}: ${e.message || JSON.stringify(e)}`);
    return `${file}: not valid CycloneDX ${version}:\n${lines.join('\n')}`;
}

(async () => {
    let failed = false;
    for (const file of process.argv.slice(2)) {
        const problem = await validate(file);
        if (problem) {
            failed = true;
            console.error(problem);
        } else {
            console.log(`${file}: valid CycloneDX ${JSON.parse(fs.readFileSync(file, 'utf8')).specVersion}`);
        }
    }
    process.exit(failed ? 1 : 0);
})();
