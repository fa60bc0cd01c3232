// Writes the AppStream metainfo of the program, with one <modalias> line per USB id the
// program serves (the device table and the loader identities), so software centres can offer
// it when such a device is plugged in. The ids come from the compiled configuration, the
// release from the project's version and its date.
//
//   gen_metainfo OUT.metainfo.xml
#include <cstdio>
#include <set>
#include <utility>

#include "config/config.h"
#include "orvik_version.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_metainfo OUT.metainfo.xml\n");
        return 2;
    }
    std::set<std::pair<uint16_t, uint16_t>> ids;
    for (const DeviceModel& model : g_DeviceTable)
        ids.insert({model.vid, model.pid});
    for (const UsbIds loader :
         {LOADER_IDENTITY_A, LOADER_IDENTITY_B, LOADER_IDENTITY_C, LOADER_IDENTITY_D})
        ids.insert({loader.vid, loader.pid});

    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fputs(R"(<?xml version="1.0" encoding="UTF-8"?>
<component type="desktop-application">
  <id>example.orvik.FirmwareUpdate</id>
  <metadata_license>CC0-1.0</metadata_license>
  <project_license>MIT</project_license>
  <name>Orvik Firmware Update</name>
  <summary>Update the firmware of Orvik keyboards and mice</summary>
  <description>
    <p>
      Orvik Firmware Update takes one update file, finds the keyboard or mouse it is made
      for, brings the device into its loader, rewrites its application flash in verified
      packets, restarts it and shows the new version.
    </p>
  </description>
  <launchable type="desktop-id">orvik-update.desktop</launchable>
  <icon type="stock">orvik-update</icon>
  <url type="homepage">https://firmware.orvik.example</url>
  <developer_name>Orvik</developer_name>
  <categories>
    <category>Utility</category>
  </categories>
  <content_rating type="oars-1.1"/>
  <releases>
)",
               out);
    std::fprintf(out, "    <release version=\"%s\" date=\"%s\"/>\n", ORVIK_VERSION,
                 ORVIK_VERSION_DATE);
    std::fputs(R"(  </releases>
  <provides>
    <binary>orvik-update</binary>
    <binary>orvik-suf</binary>
    <binary>orvik-devsim</binary>
)",
               out);
    for (const auto& [vid, pid] : ids)
        std::fprintf(out, "    <modalias>usb:v%04Xp%04Xd*</modalias>\n", vid, pid);
    std::fputs("  </provides>\n</component>\n", out);
    return std::fclose(out) == 0 ? 0 : 1;
}
