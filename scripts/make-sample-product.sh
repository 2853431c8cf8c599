#!/usr/bin/env bash
# Makes the demonstration's product: a "Kiv Office.app" bundle around the sample program,
# signed with kiv-sign for the build's anchor and the product's team, packed into a disk image
# with the hdiutil stand-in.
#   bash scripts/make-sample-product.sh BUILD_DIR WORK_DIR VERSION BUILD_NUMBER IMAGE
# WORK_DIR keeps the signing identity (made once) and the image's folder.
set -euo pipefail
[ $# -eq 5 ] || { echo "usage: make-sample-product.sh BUILD_DIR WORK_DIR VERSION BUILD_NUMBER IMAGE" >&2; exit 2; }
build=$1 work=$2 version=$3 build_number=$4 image=$5
tools="$build/tools"
team=R7XW2KQ9LD
identifier=ze.rerazirer

mkdir -p "$work"
if [ ! -f "$work/signing-key.pem" ]; then
  "$tools/kiv-sign" certificate --issuer-cert "$tools/anchor.pem" --issuer-key "$tools/anchor-key.pem" \
    --team "$team" --cert "$work/signing-cert.pem" --key "$work/signing-key.pem"
fi

folder="$work/image-$version"
bundle="$folder/Kiv Office.app"
rm -rf "$folder"
mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/Resources"
cat > "$bundle/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>$identifier</string>
  <key>CFBundleName</key><string>Kiv Office</string>
  <key>CFBundlePackageType</key><string>APPL</string>
  <key>CFBundleShortVersionString</key><string>$version</string>
  <key>CFBundleVersion</key><string>$build_number</string>
  <key>CFBundleExecutable</key><string>kiv-office</string>
  <key>CFBundleIconFile</key><string>AppIcon</string>
</dict>
</plist>
PLIST
cp "$build/sample-product/kiv-office" "$bundle/Contents/MacOS/kiv-office"
echo "Kiv Office $version (build $build_number), the installer demonstration's sample product." \
  > "$bundle/Contents/Resources/readme.txt"
# The product's icon: the logo scaled and centred on a 256 × 256 square (ImageMagick), as the
# one PNG entry ("ic08") of an icns container.
convert "$(dirname "$0")/../resources/logo.png" -resize 256x256 -background none -gravity center \
  -extent 256x256 "PNG32:$folder/icon.png"
python3 - "$folder/icon.png" "$bundle/Contents/Resources/AppIcon.icns" <<'PY'
import struct, sys
png = open(sys.argv[1], "rb").read()
entry = b"ic08" + struct.pack(">I", len(png) + 8) + png
open(sys.argv[2], "wb").write(b"icns" + struct.pack(">I", len(entry) + 8) + entry)
PY
rm "$folder/icon.png"
# Fixed modes whatever the umask: the signature seals them and refuses group-writable items.
find "$bundle" -type d -exec chmod 0755 {} +
find "$bundle" -type f -exec chmod 0644 {} +
chmod 0755 "$bundle/Contents/MacOS/kiv-office"

"$tools/kiv-sign" sign --cert "$work/signing-cert.pem" --key "$work/signing-key.pem" \
  --identifier "$identifier" "$bundle"
rm -f "$image"
"$tools/hdiutil" create -srcfolder "$folder" "$image"
