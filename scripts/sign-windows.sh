#!/usr/bin/env bash
# Authenticode signatures for the Windows files, with Debian's osslsigncode.
#   sign-windows.sh test-cert DIR        make a test CA and a code-signing certificate from it in DIR
#                                        (DIR/test-ca.pem, DIR/test-code-signing.p12); the .p12's password
#                                        is taken from the variable named by STOREFRONT_SIGN_PASSWORD_ENV
#   sign-windows.sh sign FILE...         sign each file in place
#   sign-windows.sh verify CAFILE FILE... check each file's signature against the CAs in CAFILE
#   sign-windows.sh describe             one line: the certificate that signs, for the build's report
#
# The settings of a seller's build (environment, never in the repository, a log line or CMakeCache):
#   STOREFRONT_SIGN_PKCS12         the code-signing certificate with its key and chain, a PKCS#12 file
#   STOREFRONT_SIGN_PASSWORD_ENV   the name of the variable that holds its password
#                                  (default STOREFRONT_SIGN_PASSWORD)
#   STOREFRONT_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping service; empty: no time stamp
set -euo pipefail

password_env=${STOREFRONT_SIGN_PASSWORD_ENV:-STOREFRONT_SIGN_PASSWORD}
[[ "$password_env" =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || { echo "STOREFRONT_SIGN_PASSWORD_ENV is not a variable name" >&2; exit 1; }

# The password goes to the tools on their standard input, never on a command line (which any
# process on the machine can read) nor into a file.
password() {
    [ -n "${!password_env+set}" ] || { echo "the variable $password_env that holds the certificate's password is not set" >&2; exit 1; }
    printf '%s' "${!password_env}"
}

# quiet COMMAND...: runs it, and shows what it said only when it fails.
quiet() {
    local said status=0
    said=$("$@" 2>&1) || status=$?
    [ "$status" = 0 ] || printf '%s\n' "$said" >&2
    return "$status"
}

command=${1:-}
shift || true
case "$command" in
test-cert)
    dir=$1
    mkdir -p "$dir"
    chmod 700 "$dir"
    rm -f "$dir"/test-*
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    # A CA of the build's own and a code-signing certificate it issues; both for 30 days. The keys
    # stay in a temporary folder and are gone when the .p12 is made: nothing else can be signed with them.
    quiet openssl req -x509 -newkey rsa:3072 -nodes -days 30 -keyout "$work/ca.key" -out "$dir/test-ca.pem" \
        -subj "/O=Morvane/OU=made by the build, trusted by nobody/CN=Plandrix TEST code-signing CA" \
        -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'
    quiet openssl req -newkey rsa:3072 -nodes -keyout "$work/signer.key" -out "$work/signer.csr" \
        -subj "/O=Morvane/OU=TEST signature, not for shipping/CN=Morvane TEST"
    printf '%s\n' 'basicConstraints=critical,CA:FALSE' 'keyUsage=critical,digitalSignature' \
        'extendedKeyUsage=codeSigning' 'subjectKeyIdentifier=hash' 'authorityKeyIdentifier=keyid' >"$work/signer.ext"
    quiet openssl x509 -req -in "$work/signer.csr" -CA "$dir/test-ca.pem" -CAkey "$work/ca.key" \
        -CAcreateserial -CAserial "$work/ca.srl" -days 30 -sha256 -extfile "$work/signer.ext" \
        -out "$work/signer.pem"
    password | openssl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.pem" \
        -certfile "$dir/test-ca.pem" -name "Morvane TEST code signing" -passout stdin \
        -out "$dir/test-code-signing.p12"
    chmod 600 "$dir/test-code-signing.p12"
    ;;
sign)
    pkcs12=${STOREFRONT_SIGN_PKCS12:-}
    [ -n "$pkcs12" ] || { echo "STOREFRONT_SIGN_PKCS12 is not set" >&2; exit 1; }
    [ -f "$pkcs12" ] || { echo "no PKCS#12 file at $pkcs12" >&2; exit 1; }
    stamp=()
    if [ -n "${STOREFRONT_SIGN_TIMESTAMP_URL:-}" ]; then
        stamp=(-ts "$STOREFRONT_SIGN_TIMESTAMP_URL")
    fi
    for file in "$@"; do
        signed="$file.signing"
        rm -f "$signed"
        # osslsigncode says "Succeeded" and nothing of the key; its output is kept only on failure.
        if ! password | osslsigncode sign -pkcs12 "$pkcs12" -readpass /dev/stdin -h sha256 \
            -n "Morvane Plandrix" "${stamp[@]}" -in "$file" -out "$signed" >"$file.signing.log" 2>&1; then
            cat "$file.signing.log" >&2
            rm -f "$signed" "$file.signing.log"
            echo "signing $file failed" >&2
            exit 1
        fi
        rm -f "$file.signing.log"
        mv -f "$signed" "$file"
    done
    ;;
verify)
    cafile=$1
    shift
    for file in "$@"; do
        if ! osslsigncode verify -CAfile "$cafile" -in "$file" >"$file.verify.log" 2>&1 ||
            ! grep -qx 'Succeeded' "$file.verify.log"; then
            cat "$file.verify.log" >&2
            rm -f "$file.verify.log"
            echo "the signature of $file does not verify against $cafile" >&2
            exit 1
        fi
        rm -f "$file.verify.log"
    done
    ;;
describe)
    pkcs12=${STOREFRONT_SIGN_PKCS12:-}
    certificate=$(password | openssl pkcs12 -in "$pkcs12" -passin stdin -nokeys -clcerts 2>/dev/null |
        openssl x509 -noout -subject -issuer -fingerprint -sha256 -enddate -nameopt oneline)
    tr '\n' ';' <<<"$certificate" | sed 's/;$/\n/; s/;/; /g'
    ;;
*)
    echo "usage: sign-windows.sh test-cert DIR | sign FILE... | verify CAFILE FILE... | describe" >&2
    exit 2
    ;;
esac
