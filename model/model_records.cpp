// The lifetime of models, their texture names, and the uploader that only
// records.
#include "morun/model.h"

namespace {

unsigned recordUpload(void* user, const unsigned char* rgba, int width, int height) {
    auto* records = static_cast<std::vector<MqoUploadRecord>*>(user);
    MqoUploadRecord record;
    // Names start at 1, as GL's do: 0 is "no texture".
    record.textureHandle = static_cast<unsigned>(records->size()) + 1;
    record.width = width;
    record.height = height;
    record.rgba.assign(rgba, rgba + static_cast<size_t>(width) * height * 4);
    records->push_back(std::move(record));
    return records->back().textureHandle;
}

void recordRelease(void* user, unsigned textureHandle) {
    for (MqoUploadRecord& record : *static_cast<std::vector<MqoUploadRecord>*>(user)) {
        if (record.textureHandle == textureHandle) record.deleted = true;
    }
}

}  // namespace

MqoTextureUploader mqoRecordingUploader(std::vector<MqoUploadRecord>* records) {
    return {recordUpload, recordRelease, records};
}

void mqoModelAttachTextures(MqoModel* model, const MqoTexturePool& pool) {
    for (MqoModelObject& object : model->objects) {
        for (MqoBatch& batch : object.batches) {
            if (!batch.textured || batch.textureSlot < 0 || batch.textureSlot >= pool.textureCount)
                continue;
            batch.textureHandle = pool.slots[batch.textureSlot].textureHandle;
        }
    }
}

void mqoModelFree(MqoModel* model) {
    if (!model) return;
    for (MqoModelObject& object : model->objects) {
        // swap, not clear: the memory goes now, not with the model.
        std::vector<MqoBatch>().swap(object.batches);
    }
}
