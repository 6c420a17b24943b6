// The headless side of the seam: uploads are recorded instead of sent to GL,
// so the loader runs in tests, fuzzers and tools without a context.
#include "morun/model.h"

std::vector<MqoUploadRecord> mqoHeadlessUploads;

unsigned mqoTextureUpload(const unsigned char* rgba, int size) {
    MqoUploadRecord record;
    // Names start at 1, as GL's do: 0 is "no texture".
    record.textureHandle = static_cast<unsigned>(mqoHeadlessUploads.size()) + 1;
    record.size = size;
    record.rgba.assign(rgba, rgba + static_cast<size_t>(size) * size * 4);
    mqoHeadlessUploads.push_back(std::move(record));
    return mqoHeadlessUploads.back().textureHandle;
}

void mqoTextureDelete(unsigned textureHandle) {
    for (MqoUploadRecord& record : mqoHeadlessUploads) {
        if (record.textureHandle == textureHandle) record.deleted = true;
    }
}
