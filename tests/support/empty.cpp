namespace tarn_test {}
