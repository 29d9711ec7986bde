/*
 * Checks how paths and device numbers are resolved to volumes, names, identities and physical
 * disks. Some tests ask the running system about real tmpfs and loop mounts and skip when the
 * first one cannot be set up. Others hand made-up sources to the code through
 * platform::Systemquellen, such as a by-uuid folder, a mount table or a /sys tree built by Sysfs,
 * so the answers do not depend on the machine. Each test declares its TempDir before its mounts:
 * locals are destroyed in reverse order, so inner mounts go before outer ones and the folder goes
 * last.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "hilfen.h"
#include "loopvolume.h"
#include "tmpfs.h"
#include "platform/laufwerk.h"
#include "platform/process.h"
#include "platform/volumes.h"

namespace zib {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// A small tmpfs mounted on a folder of the test's own; unmounted again at
// the end even when the test fails.
struct Einhaengung : test::Tmpfs {
    explicit Einhaengung(const fs::path& wo) : test::Tmpfs(wo, 1 << 20) {}
    // Gives why() the name LoopVolume uses for its reason, which is also the name MOUNT_ODER_SKIP
    // calls.
    const std::string& warum() const { return why(); }
};

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a TEST body; in a
// helper it would leave only the helper. The caller's semicolon ends the stream expression.
#define MOUNT_ODER_SKIP(m) \
    if (!(m).ok()) GTEST_SKIP() << (m).warum()

using test::LoopVolume;

TEST(Mountinfo, FieldsAndEscapes) {
    EXPECT_EQ(platform::mountinfo_feld("/media/u/NO\\040NAME"), "/media/u/NO NAME");
    // The three digits are octal: \011 is 9, a tab, \012 is 10, a newline, and \134 is 92, the
    // backslash itself.
    EXPECT_EQ(platform::mountinfo_feld("a\\011b\\012c\\134d"), "a\tb\nc\\d");
    // 9 is no octal digit and the last backslash has no digits after it, so both stay as they are.
    EXPECT_EQ(platform::mountinfo_feld("x\\09y\\"), "x\\09y\\");  // not an escape
    auto m = platform::mountinfo_parsen(
        "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
        "garbage line\n"
        "46 28 8:17 /sub /media/u/NO\\040NAME rw,nosuid shared:7 master:1 - exfat /dev/sdb1 rw,uid=1000\n"
        "47 28 x:1 / /bad rw - ext4 /dev/x rw\n"
        "48 28 0:50 / /mnt/nas rw - nfs4 nas:/export rw,addr=10.0.0.2");
    // Five lines go in and three come out: the garbage line and the one with device number x:1 are
    // dropped without ending the parse. So m[1] is the exfat line and m[2] the NFS one, which is
    // read although no newline ends it.
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[1].id, 46u);
    EXPECT_EQ(m[1].eltern, 28u);
    EXPECT_EQ(m[1].major, 8u);
    EXPECT_EQ(m[1].minor, 17u);
    EXPECT_EQ(m[1].wurzel, "/sub");
    EXPECT_EQ(m[1].punkt, "/media/u/NO NAME");
    // This line has two optional fields, shared:7 and master:1, where the others have none. Type
    // and source therefore have to be found from the lone dash, not by counting from the left.
    EXPECT_EQ(m[1].typ, "exfat");
    EXPECT_EQ(m[1].quelle, "/dev/sdb1");
    // These are the options after the source; the rw,nosuid before the dash are the mount's own
    // and must not end up here.
    EXPECT_EQ(m[1].optionen, "rw,uid=1000");
    EXPECT_EQ(m[2].quelle, "nas:/export");
    EXPECT_TRUE(platform::mountinfo_lesen("/nonexistent/mountinfo").empty());
}

TEST(Laufwerk, VolumesAreTheMountsDirectlyBelowTheRoots) {
    TempDir t;
    const fs::path r = t.path();
    // media/alice is a root and also a folder below the root media, so the volumes in it count
    // through the inner root.
    std::vector<fs::path> wurzeln = {r / "media", r / "media/alice", r / "run/media/alice", r / "mnt"};
    Einhaengung a(r / "media/CARD_A");
    MOUNT_ODER_SKIP(a);
    Einhaengung b(r / "media/alice/NO NAME");
    Einhaengung c(r / "run/media/alice/A001");
    Einhaengung d(r / "mnt/disk");
    Einhaengung d2(r / "mnt/disk");  // mounted over: still one volume
    Einhaengung e(r / "media/alice/Kar\xfft" "e");
    Einhaengung tief(r / "media/alice/plain/deep");  // not directly below a root
    Einhaengung draussen(r / "elsewhere/vol");
    // Neither of these may be listed: an empty folder is no mount, and a link to / is not a mount
    // below the root even though its target is one.
    fs::create_directories(r / "media/empty");
    fs::create_directory_symlink("/", r / "media/root-link");
    // The first mount has shown that mounting works here, so a later one that fails is a failure
    // and no reason to skip.
    for (auto* m : {&b, &c, &d, &d2, &e, &tief, &draussen}) ASSERT_TRUE(m->ok()) << m->warum();

    // The order is that of mounting, not of the roots: the volume with the raw byte 0xff lies
    // below the second root but was mounted last. That byte must come through unchanged.
    std::vector<fs::path> erwartet = {r / "media/CARD_A", r / "media/alice/NO NAME",
                                      r / "run/media/alice/A001", r / "mnt/disk",
                                      r / "media/alice/Kar\xfft" "e"};
    EXPECT_EQ(laufwerk::alle(wurzeln), erwartet);
    // A root given with a trailing slash or through a link is the same root.
    fs::create_directory_symlink(r / "media", r / "media-link");
    // The volume is reported under its real path, not through media-link. NO NAME is missing
    // because media/alice is not among the roots this time.
    EXPECT_EQ(laufwerk::alle({r / "media-link/"}), std::vector<fs::path>{r / "media/CARD_A"});

    c.weg();
    // Index 2 is A001, the volume just unmounted; the others keep their order.
    erwartet.erase(erwartet.begin() + 2);
    EXPECT_EQ(laufwerk::alle(wurzeln), erwartet);
}

TEST(Laufwerk, StandardRootsFollowTheUser) {
    auto w = platform::standard_wurzeln();
    // front() and back() are undefined on an empty vector, hence the ASSERT.
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w.front(), "/media");
    EXPECT_EQ(w.back(), "/mnt");
    // The roots in the middle carry the user's name, which the test knows beforehand only for
    // root.
    if (::geteuid() == 0) {
        EXPECT_EQ(w, (std::vector<fs::path>{"/media", "/media/root", "/run/media/root", "/mnt"}));
    }
}

TEST(Laufwerk, MountPointOfAPath) {
    TempDir t;
    const fs::path r = t.path();
    Einhaengung karte(r / "media/CARD");
    MOUNT_ODER_SKIP(karte);
    Einhaengung innen(r / "media/CARD/inner");
    ASSERT_TRUE(innen.ok());
    // Made after mounting, so these folders lie on the card; made earlier, they would be hidden
    // under the mount.
    fs::create_directories(r / "media/CARD/DCIM/100");
    fs::create_directories(r / "media/CARD/inner/z");
    fs::create_directories(r / "media/CARDX/x");  // a name that merely starts like the card's
    fs::create_directory_symlink(r / "media/CARD/DCIM", r / "link");

    EXPECT_EQ(laufwerk::wurzel(r / "media/CARD/DCIM/100"), r / "media/CARD");
    EXPECT_EQ(laufwerk::wurzel(r / "media/CARD"), r / "media/CARD");
    EXPECT_EQ(laufwerk::wurzel(r / "media/CARD/"), r / "media/CARD");
    EXPECT_EQ(laufwerk::wurzel(r / "media/CARD/inner/z"), r / "media/CARD/inner");
    // The link is resolved first: link/100 is really media/CARD/DCIM/100, although nothing in its
    // spelling names the card.
    EXPECT_EQ(laufwerk::wurzel(r / "link/100"), r / "media/CARD");
    // Which mount holds the temporary folder differs between machines, so it is asked for and used
    // as the expected value for CARDX.
    auto aussen = laufwerk::wurzel(r);
    ASSERT_TRUE(aussen);
    EXPECT_EQ(laufwerk::wurzel(r / "media/CARDX/x"), aussen);
    EXPECT_NE(*aussen, r / "media/CARD");
    // A missing path gives nothing, rather than the mount of its nearest existing parent.
    EXPECT_FALSE(laufwerk::wurzel(r / "media/CARD/missing"));
    EXPECT_FALSE(laufwerk::wurzel(""));
}

TEST(Laufwerk, Names) {
    struct Fall {
        fs::path pfad;
        std::string name;
    };
    // A trailing slash or /. does not change the name, while paths that end in no real name give
    // an empty one. The byte 0xff, which is not valid UTF-8, becomes U+FFFD, the bytes EF BF BD;
    // the paths from alle keep it raw.
    const std::vector<Fall> faelle = {
        {"/media/u/A001", "A001"}, {"/media/u/A001/", "A001"}, {"/media/u/A001/.", "A001"},
        {"/", ""},                 {"/media/..", ""},          {".", ""},
        {"", ""},                  {"NO NAME", "NO NAME"},     {"/m/Kar\xfft" "e", "Kar\xEF\xBF\xBDte"},
    };
    for (const auto& f : faelle) EXPECT_EQ(laufwerk::name(f.pfad), f.name) << f.pfad;
}

TEST(Laufwerk, IdentityIsTheFileSystemUuid) {
    TempDir t;
    const fs::path r = t.path();
    Einhaengung tmp(r / "media/RAM");
    MOUNT_ODER_SKIP(tmp);
    EXPECT_FALSE(laufwerk::kennung(r / "media/RAM"));  // tmpfs has no UUID

    const std::string uuid = "6f1c2a3e-4b5d-4e6f-8a9b-0c1d2e3f4a5b";
    LoopVolume vol(r / "img", r / "media/DRIVE", uuid);
    if (!vol.ok()) GTEST_SKIP() << vol.warum();
    fs::create_directories(r / "media/DRIVE/Production/Day 1");
    test::schreiben(r / "media/DRIVE/file", "x");
    EXPECT_EQ(laufwerk::kennung(r / "media/DRIVE"), uuid);
    // A folder that is no mount point answers for the disk it is really on.
    EXPECT_EQ(laufwerk::kennung(r / "media/DRIVE/Production/Day 1"), uuid);
    // Only folders answer: a file gets no identity even though it lies on the same drive.
    EXPECT_FALSE(laufwerk::kennung(r / "media/DRIVE/file"));
    EXPECT_FALSE(laufwerk::kennung(r / "media/DRIVE/missing"));

    // udev's by-uuid links answer first, without blkid.
    fs::create_directories(r / "by-uuid");
    // The link's name differs from the volume's real UUID, so getting ABCD-1234 back proves that
    // the link answered. The second link leads to another device and must not be picked.
    fs::create_symlink(vol.geraet(), r / "by-uuid/ABCD-1234");
    fs::create_symlink("/dev/null", r / "by-uuid/0000-0000");
    platform::Systemquellen q;
    q.nach_uuid = r / "by-uuid";
    q.blkid = "/nonexistent/blkid";
    EXPECT_EQ(platform::volume_uuid(r / "media/DRIVE", q), "ABCD-1234");
    // With neither links nor a blkid program there is no identity, and none may be made up.
    q.nach_uuid = r / "no-such-folder";
    EXPECT_FALSE(platform::volume_uuid(r / "media/DRIVE", q));
}

// A device that held another file system a moment ago answers with the
// identity of the one it holds now, whatever blkid's cache remembers.
TEST(Laufwerk, TheIdentityIsTheFileSystemsOnTheDeviceNow) {
    TempDir t;
    const fs::path r = t.path();
    std::string geraet;
    for (const char* uuid : {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9"}) {
        SCOPED_TRACE(uuid);
        // Destroyed at the end of each pass, so the second file system is made at the same image
        // path and can get the same loop device again.
        LoopVolume vol(r / "img", r / "media/DRIVE", uuid);
        if (!vol.ok()) GTEST_SKIP() << vol.warum();
        EXPECT_EQ(laufwerk::kennung(r / "media/DRIVE"), uuid);
        // The kernel hands out the loop device. If the second pass gets another one, a stale cache
        // entry is not put to the test, which is worth a note but is no failure.
        if (geraet.empty()) geraet = vol.geraet();
        else if (vol.geraet() != geraet) std::cerr << "note: the loop device was not reused here\n";
    }
}

TEST(Laufwerk, DisksOfMemoryVolumes) {
    TempDir t;
    const fs::path r = t.path();
    Einhaengung a(r / "a");
    MOUNT_ODER_SKIP(a);
    Einhaengung b(r / "b");
    ASSERT_TRUE(b.ok());
    fs::create_directories(r / "a/x");
    auto pa = laufwerk::physische_platten(r / "a");
    auto pb = laufwerk::physische_platten(r / "b");
    ASSERT_EQ(pa.size(), 1u);
    ASSERT_EQ(pb.size(), 1u);
    EXPECT_TRUE(pa[0].starts_with("tmpfs:")) << pa[0];
    // Two tmpfs mounts count as two disks, though both live in memory.
    EXPECT_NE(pa, pb);
    EXPECT_EQ(laufwerk::physische_platten(r / "a/x"), pa);
    // A missing path gives an empty list, which is different from an existing place on an unknown
    // disk.
    EXPECT_TRUE(laufwerk::physische_platten(r / "a/missing").empty());
}

TEST(Laufwerk, LoopVolumesLiveOnTheDiskOfTheirImages) {
    TempDir t;
    const fs::path r = t.path();
    LoopVolume eins(r / "eins.img", r / "media/EINS", "11111111-1111-4111-8111-111111111111");
    if (!eins.ok()) GTEST_SKIP() << eins.warum();
    LoopVolume zwei(r / "zwei.img", r / "media/ZWEI", "22222222-2222-4222-8222-222222222222");
    ASSERT_TRUE(zwei.ok()) << zwei.warum();
    auto p1 = laufwerk::physische_platten(r / "media/EINS");
    auto p2 = laufwerk::physische_platten(r / "media/ZWEI");
    auto bilder = laufwerk::physische_platten(r);
    ASSERT_FALSE(p1.empty());
    // Without this check, the comparisons below would also hold if every place came out as
    // unknown.
    EXPECT_NE(p1[0], platform::UNBEKANNTE_PLATTE);
    // Two volumes made from image files in one folder are on that folder's
    // disk: neither may hold the other's copy.
    EXPECT_EQ(p1, p2);
    EXPECT_EQ(p1, bilder);
}

// A /sys of our own: disks, partitions, device-mapper and md devices linked
// the way the kernel links them.
class Sysfs {
public:
    // dev/block has to exist before verknuepfen puts its links there.
    explicit Sysfs(const fs::path& wurzel) : s_(wurzel) { fs::create_directories(s_ / "dev/block"); }
    // A disk or stacked device below devices/…/block/<name>.
    fs::path geraet(const std::string& name, const std::string& nummer, const std::string& unter = "") {
        // Without a parent the device lands below devices/virtual/block; with one, directly inside
        // that folder.
        fs::path d = unter.empty() ? s_ / "devices/virtual/block" / name : fs::path(unter) / name;
        fs::create_directories(d);
        verknuepfen(nummer, d);
        return d;
    }
    fs::path partition(const fs::path& platte, const std::string& name, const std::string& nummer) {
        // The partition's folder lies inside its disk's, so the disk is found by going up one
        // level; the file named partition marks it as one.
        fs::path d = platte / name;
        fs::create_directories(d);
        test::schreiben(d / "partition", "1\n");
        verknuepfen(nummer, d);
        return d;
    }
    void slave(const fs::path& oben, const fs::path& unten) {
        // Reads as "oben is built on unten". Call it once for each lower device, as for a RAID
        // with two members.
        fs::create_directories(oben / "slaves");
        fs::create_symlink(fs::relative(unten, oben / "slaves"), oben / "slaves" / unten.filename());
    }
    void verknuepfen(const std::string& nummer, const fs::path& d) {
        // The link is named by the device number, so dev/block/8:1 leads to the folder of sda1.
        // Its target is relative and stays inside this tree.
        fs::create_symlink(fs::relative(d, s_ / "dev/block"), s_ / "dev/block" / nummer);
    }
    const fs::path& wurzel() const { return s_; }

private:
    fs::path s_;
};

TEST(Laufwerk, DisksThroughPartitionsMapperAndRaid) {
    TempDir t;
    Sysfs s(t / "sys");
    fs::path pci = t / "sys/devices/pci0000:00/block";
    auto sda = s.geraet("sda", "8:0", pci.native());
    auto sda1 = s.partition(sda, "sda1", "8:1");
    auto sda2 = s.partition(sda, "sda2", "8:2");
    auto sdb = s.geraet("sdb", "8:16", pci.native());
    auto sdb1 = s.partition(sdb, "sdb1", "8:17");
    auto nvme = s.geraet("nvme0n1", "259:0", pci.native());
    auto nvme1 = s.partition(nvme, "nvme0n1p1", "259:1");
    auto luks = s.geraet("dm-0", "254:0");  // LUKS on sda2
    s.slave(luks, sda2);
    auto lvm = s.geraet("dm-1", "254:1");  // a volume group over sda1 and sdb1
    s.slave(lvm, sda1);
    s.slave(lvm, sdb1);
    auto md0 = s.geraet("md0", "9:0");  // RAID 1 of sdb1 and nvme0n1p1
    s.slave(md0, sdb1);
    s.slave(md0, nvme1);
    auto luks_md = s.geraet("dm-2", "254:2");  // LUKS on the RAID
    s.slave(luks_md, md0);
    auto lv_luks = s.geraet("dm-3", "254:3");  // LVM inside LUKS
    s.slave(lv_luks, luks);
    s.partition(md0, "md0p1", "259:5");  // a partition of the RAID
    auto kaputt = s.geraet("dm-4", "254:4");  // its slave link leads nowhere
    fs::create_directories(kaputt / "slaves");
    // The slave exists by name only, so the disk below it must come out as unknown and not be left
    // out.
    fs::create_symlink("../../nowhere", kaputt / "slaves/sdz1");
    auto kreis = s.geraet("dm-5", "254:5");  // a loop in the links must end
    s.slave(kreis, kreis);

    platform::Systemquellen q;
    q.sys = s.wurzel();
    using V = std::vector<std::string>;
    struct Fall {
        unsigned major, minor;
        V platten;
    };
    // 254:3 goes from dm-3 to dm-0, to sda2, to sda. 259:5 goes up from md0p1 to md0 and then
    // through both members. Disks are listed by name, so nvme0n1 comes before sdb although sdb1
    // was linked first. 8:99 has no entry in dev/block and is unknown.
    const std::vector<Fall> faelle = {
        {8, 1, {"sda"}},          {8, 0, {"sda"}},
        {259, 1, {"nvme0n1"}},    {254, 0, {"sda"}},
        {254, 1, {"sda", "sdb"}}, {9, 0, {"nvme0n1", "sdb"}},
        {254, 2, {"nvme0n1", "sdb"}}, {254, 3, {"sda"}},
        {259, 5, {"nvme0n1", "sdb"}}, {254, 4, {"?"}},
        {254, 5, {"?"}},          {8, 99, {"?"}},
    };
    for (const auto& f : faelle)
        EXPECT_EQ(platform::platten_von_geraet(f.major, f.minor, q), f.platten)
            << f.major << ":" << f.minor;
}

TEST(Laufwerk, LoopDeviceInOurOwnSysfs) {
    TempDir t;
    Sysfs s(t / "sys");
    // The image lies on a real file system; our /sys knows its device as "disk9".
    test::schreiben(t / "bild.img", "x");
    struct stat st;
    ASSERT_EQ(::stat((t / "bild.img").c_str(), &st), 0);
    // Registers whatever device holds the temporary folder under a name no real disk lookup would
    // give, so disk9 can only come from this tree.
    s.geraet("disk9", std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
    auto loop = s.geraet("loop7", "7:7");
    test::schreiben(loop / "loop/backing_file", (t / "bild.img").native() + "\n");
    auto geloescht = s.geraet("loop8", "7:8");
    // The kernel adds this suffix once the backing file has been removed; the image can then no
    // longer be traced to a disk.
    test::schreiben(geloescht / "loop/backing_file", (t / "alt.img").native() + " (deleted)\n");
    platform::Systemquellen q;
    q.sys = s.wurzel();
    // 7:7 leads to backing_file, from there to the image, to the image's device number and so to
    // disk9.
    EXPECT_EQ(platform::platten_von_geraet(7, 7, q), std::vector<std::string>{"disk9"});
    EXPECT_EQ(platform::platten_von_geraet(7, 8, q), std::vector<std::string>{"?"});
}

TEST(Laufwerk, UnresolvedDisksNeverPassForSeparateOnes) {
    TempDir t;
    const fs::path r = t.path();
    fs::create_directories(r / "a");
    fs::create_directories(r / "b");
    fs::create_directories(r / "emptysys");
    // Without a /sys that knows the device, two places cannot be told apart:
    // they share the unknown disk instead of passing as two disks.
    platform::Systemquellen q;
    q.sys = r / "emptysys";
    auto a = platform::platten(r / "a", q);
    auto b = platform::platten(r / "b", q);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);

    // Mounts without a block device, as the mount table names them.
    for (const char* d : {"nfs", "nfs4", "cifs", "sshfs", "zfs1", "zfs2", "overlay", "overlay2",
                          "merger", "ext", "ram"})
        fs::create_directories(r / d);
    // One mount table line: id 2 becomes device 0:102 with parent 1. Major number 0 means that no
    // block device stands behind the mount.
    auto zeile = [&](int id, const char* wo, const char* typ, const char* quelle, const std::string& opt) {
        return std::to_string(id) + " 1 0:" + std::to_string(100 + id) + " / " + (r / wo).native() +
               " rw - " + typ + " " + quelle + " " + opt + "\n";
    };
    // Nothing is mounted: the folders are plain ones and only this table makes them mounts. Its
    // first line covers / so that every path has a mount.
    test::schreiben(r / "mountinfo",
                    "1 0 254:0 / / rw - ext4 /dev/vda rw\n" +
                        zeile(2, "nfs", "nfs", "nas.local:/export/a", "rw,addr=10.0.0.2") +
                        zeile(3, "nfs4", "nfs4", "NAS.local:/b", "rw") +
                        zeile(4, "cifs", "cifs", "//nas.local/share", "rw") +
                        zeile(5, "sshfs", "fuse.sshfs", "me@nas.local:/home/me", "rw") +
                        zeile(6, "zfs1", "zfs", "tank/media", "rw") +
                        zeile(7, "zfs2", "zfs", "tank/backup", "rw") +
                        zeile(8, "overlay", "overlay", "overlay",
                              "rw,lowerdir=/x,upperdir=" + (r / "nfs").native() + "/up,workdir=/w") +
                        zeile(9, "overlay2", "overlay", "overlay", "rw,lowerdir=/x") +
                        zeile(10, "merger", "fuse.mergerfs", "pool", "rw") +
                        zeile(11, "ext", "ext4", "/dev/zib-nonexistent", "rw") +
                        zeile(12, "ram", "tmpfs", "tmpfs", "rw"));
    fs::create_directories(r / "nfs/up");
    q.mountinfo = r / "mountinfo";
    using V = std::vector<std::string>;
    // All shares of one server count as one disk, whatever the protocol. The export path, the user
    // before the @ and the case of the name do not matter: NAS.local and nas.local are the same
    // host.
    EXPECT_EQ(platform::platten(r / "nfs", q), V{"host:nas.local"});
    EXPECT_EQ(platform::platten(r / "nfs4", q), V{"host:nas.local"});
    EXPECT_EQ(platform::platten(r / "cifs", q), V{"host:nas.local"});
    EXPECT_EQ(platform::platten(r / "sshfs", q), V{"host:nas.local"});
    // What counts is the pool before the slash, so two datasets of tank are no two disks.
    EXPECT_EQ(platform::platten(r / "zfs1", q), V{"zfs:tank"});
    EXPECT_EQ(platform::platten(r / "zfs2", q), V{"zfs:tank"});
    // An overlay is where its upperdir is, since writes land there; here that is nfs/up, on the
    // NAS. Without an upperdir, as in overlay2, the disk is unknown.
    EXPECT_EQ(platform::platten(r / "overlay", q), V{"host:nas.local"});
    EXPECT_EQ(platform::platten(r / "overlay2", q), V{"?"});
    // The source "pool" says nothing about the disks behind the merged folder.
    EXPECT_EQ(platform::platten(r / "merger", q), V{"?"});
    EXPECT_EQ(platform::platten(r / "ext", q), V{"?"});
    auto ram = platform::platten(r / "ram", q);
    ASSERT_EQ(ram.size(), 1u);
    EXPECT_TRUE(ram[0].starts_with("tmpfs:")) << ram[0];
}

}  // namespace
}  // namespace zib
